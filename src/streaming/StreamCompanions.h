#pragma once

// Change streams owned by the worker while a plugin (or its editor) exists.
class ParamStream { public: virtual ~ParamStream() = default; };
class StatePoll { public: virtual ~StatePoll() = default; };
