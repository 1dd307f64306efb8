// A stream the worker cannot read on (a frame without the magic number, a
// size no message can have, a body too large to allocate) is a lost
// connection: one line says what was wrong, then the worker quits the
// ordinary way. Before, the reader stopped without a word and the worker
// stayed up, deaf.

#include "e2e/faults/FaultSupport.h"
#include "protocol/WireConstants.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace tes::e2e::faults
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kMarkType = 200;
constexpr const char* kMark = "UNKNOWN message type from coordinator (#1, type=200";

std::vector<std::uint8_t> headerOf (std::uint32_t magic, std::uint32_t size)
{
    std::vector<std::uint8_t> bytes (kFrameHeaderSize);
    for (int i = 0; i < 4; ++i)
    {
        bytes[(std::size_t) i] = (std::uint8_t) (magic >> (8 * i));
        bytes[(std::size_t) i + 4] = (std::uint8_t) (size >> (8 * i));
    }
    return bytes;
}

std::string damagedLine (const std::string& what)
{
    return "coordinator stream damaged: " + what + " - treating it as a lost connection";
}

std::string tooLarge (std::uint32_t size)
{
    return "a frame claiming " + std::to_string (size) + " bytes, more than the largest message ("
           + std::to_string (tes::sbx::kLargestMessage) + " bytes)";
}

// The worker's address space, so that a limit can leave it a little room.
std::uint64_t addressSpaceOf (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
    std::string key;
    std::uint64_t kb = 0;
    while (in >> key)
        if (key == "VmSize:" && in >> kb)
            return kb * 1024;
    return 0;
}

struct DamageCase
{
    const char* name;
    std::uint32_t magic;
    std::uint32_t size;
    std::string what;
    bool limitMemory; // the worker's address space leaves no room for the body
};

void PrintTo (const DamageCase& c, std::ostream* os) { *os << c.name; }

const DamageCase kCases[] = {
    { "WrongMagic", 0xdeadbeefu, 8, "a frame header with magic 0xdeadbeef instead of 0x712baf04", false },
    { "SizeAllOnes", kFrameMagic, 0xffffffffu, tooLarge (0xffffffffu), false },
    { "SizeWithTheSignBit", kFrameMagic, 0x80000000u, tooLarge (0x80000000u), false },
    { "TwoGiBClaim", kFrameMagic, 0x7fffffffu, tooLarge (0x7fffffffu), false },
    { "OneAboveTheLargestMessage", kFrameMagic, tes::sbx::kLargestMessage + 1, tooLarge (tes::sbx::kLargestMessage + 1), false },
    { "LargestMessageWithoutRoomForIt", kFrameMagic, tes::sbx::kLargestMessage,
      "a frame of " + std::to_string (tes::sbx::kLargestMessage) + " bytes, more than can be allocated", true },
};

class DamagedStream : public ::testing::TestWithParam<DamageCase>
{
};
} // namespace

TEST_P (DamagedStream, EndsTheWorkerWithALineSayingWhatWasWrong)
{
    const auto& c = GetParam();
    PrivateHome home ("damaged");
    std::map<std::string, std::string> env;
    if (c.limitMemory && std::getenv ("TES_SANITIZED") != nullptr)
    {
        // The sanitizer's allocator (AddressSanitizer's and ThreadSanitizer's
        // alike) ends the process when an allocation finds no room, a limit
        // of the tool rather than a fault of the worker: told to fail the
        // allocation instead, it lets the worker's own handling show.
        for (const char* name : { "ASAN_OPTIONS", "TSAN_OPTIONS" })
        {
            const char* options = std::getenv (name);
            env[name] = std::string (options != nullptr ? options : "") + ":allocator_may_return_null=1";
        }
    }

    Hello hello;
    auto w = startWorker (faultLaunchOptions (home, env), &hello);
    ASSERT_TRUE (w);
    ASSERT_TRUE (w->send (encodeRaw (kMarkType, "x", 1)));
    ASSERT_TRUE (w->waitForLog (kMark, kReplyMs));

    if (c.limitMemory)
    {
        const auto used = addressSpaceOf (hello.processId);
        ASSERT_GT (used, 0u);
        const rlimit limit { used + 64u * 1024u * 1024u, RLIM_INFINITY };
        ASSERT_EQ (::prlimit (hello.processId, RLIMIT_AS, &limit, nullptr), 0) << std::strerror (errno);
    }

    // The header alone: nothing beyond it is read or waited for.
    const auto header = headerOf (c.magic, c.size);
    const auto t0 = Clock::now();
    ASSERT_TRUE (w->sendRawBytes (header.data(), header.size()));
    EXPECT_TRUE (w->waitForLog (damagedLine (c.what).c_str(), kReplyMs)) << "no line for the damage";

    auto st = w->waitForExit (15000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t0).count();
    ASSERT_TRUE (st) << "the worker still runs 15 s after its stream was damaged";
    EXPECT_TRUE (st->exitedWith (0)) << st->describe();
    std::cout << "[ measured ] " << c.name << ": " << st->describe() << " " << ms << " ms after the header\n";
    // The ordinary quit, not the zombie guard's.
    EXPECT_LT (ms, 3000);

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
    EXPECT_EQ (linesAfter (bytes, kMark, false),
               (std::vector<std::string> { damagedLine (c.what), kLostLine, teardownLine (::getpid()) }))
        << bytes;
    EXPECT_EQ (crashFiles (home), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P (Faults, DamagedStream, ::testing::ValuesIn (kCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A frame of exactly the largest size is still a message: read whole and
// answered, and the stream goes on after it.
TEST (DamagedStreamBound, AFrameOfTheLargestSizeIsStillRead)
{
    PrivateHome home ("largest");
    auto w = startWorker (faultLaunchOptions (home));
    ASSERT_TRUE (w);

    const auto size = tes::sbx::kLargestMessage;
    const auto header = headerOf (kFrameMagic, size);
    ASSERT_TRUE (w->sendRawBytes (header.data(), header.size()));

    // An unknown type, so that the worker only logs its size; sent in slices
    // so that this test holds no copy of it.
    std::vector<std::uint8_t> slice (1u << 20);
    slice[0] = (std::uint8_t) kMarkType;
    for (std::uint32_t sent = 0; sent < size;)
    {
        const auto n = std::min<std::uint32_t> ((std::uint32_t) slice.size(), size - sent);
        ASSERT_TRUE (w->sendRawBytes (slice.data(), n, 120000));
        sent += n;
        slice[0] = 0;
    }

    EXPECT_TRUE (w->waitForLog ("UNKNOWN message type from coordinator (#1, type=200, bytes=" + juce::String (size) + ")", 120000));
    ASSERT_TRUE (w->send (encodePing()));
    EXPECT_TRUE (w->waitFor (MsgType::Pong, kReplyMs));
    EXPECT_TRUE (w->isRunning());

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    EXPECT_EQ (countLinesContaining (splitLogLines (bytes), "coordinator stream damaged"), 0u) << bytes;
}
} // namespace tes::e2e::faults
