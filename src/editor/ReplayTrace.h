#pragma once

namespace collab
{
// TES_REPLAY_TRACE, read once per process: every geometry report and every
// state-fingerprint change then logs its line. On only for exactly "1".
bool replayTraceAll();

// The rule behind it, for one value of the variable (null: not set).
bool replayTraceValueOn (const char* value) noexcept;
} // namespace collab
