// ProcessBlock round trip through the real worker, against the physical
// baseline: the same bytes ping-ponged over plain pipes between two processes.
//
// Per shape (channels x samples): p50 and p99 of the round trip in
// microseconds, and their ratio to the baseline's. The worker hosts the test
// plugin with its bypass parameter on (audio untouched: a true passthrough),
// preloaded with a malloc counter, so the run also reports heap allocations
// per block by thread, and every log line the worker wrote beyond its
// heartbeat.

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace tes::coord;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 2000;
constexpr int kMeasured = 20000;
constexpr int kCountedTrips = 5000; // after the timed ones, for the system call count

struct Shape
{
    int channels, samples;
    std::string name() const { return std::to_string (channels) + "x" + std::to_string (samples); }
};

struct Figures
{
    double p50 = 0, p99 = 0;
};

Figures percentiles (std::vector<double> us)
{
    std::sort (us.begin(), us.end());
    auto at = [&us] (double q) { return us[(size_t) std::min<double> ((double) us.size() - 1, q * (double) us.size())]; };
    return { at (0.50), at (0.99) };
}

// --- the malloc counter's shared table (bench/shim/malloc_count.c) ----------
struct CountSlot
{
    std::atomic<std::int32_t> tid;
    std::int32_t pad;
    std::atomic<std::uint64_t> allocations;
};
struct CountTable
{
    std::atomic<std::uint32_t> used;
    std::uint32_t pad;
    CountSlot slots[256];
};

std::map<int, std::uint64_t> snapshot (const CountTable* t)
{
    std::map<int, std::uint64_t> m;
    if (t == nullptr)
        return m;
    const auto n = std::min<std::uint32_t> (t->used.load(), 256);
    for (std::uint32_t i = 0; i < n; ++i)
        if (const auto tid = t->slots[i].tid.load(); tid > 0)
            m[tid] += t->slots[i].allocations.load();
    return m;
}

std::string threadName (pid_t pid, int tid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/task/" + std::to_string (tid) + "/comm");
    std::string name;
    std::getline (in, name);
    return name.empty() ? "tid " + std::to_string (tid) : name;
}

// The worker's connection thread: JUCE names it "JUCE IPC".
int connectionThreadOf (pid_t pid)
{
    std::error_code ec;
    for (const auto& t : fs::directory_iterator ("/proc/" + std::to_string (pid) + "/task", ec))
    {
        const int tid = std::stoi (t.path().filename().string());
        if (threadName (pid, tid) == "JUCE IPC")
            return tid;
    }
    return 0;
}

// Counts the system calls one thread enters (the raw_syscalls:sys_enter
// tracepoint); -1 where the kernel does not let us.
struct SyscallCounter
{
    int fd = -1;

    explicit SyscallCounter (int tid)
    {
        std::ifstream idFile ("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
        long long id = -1;
        if (! (idFile >> id) || tid <= 0)
        {
            std::ifstream old ("/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id");
            if (! (old >> id) || tid <= 0)
                return;
        }
        perf_event_attr attr {};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof (attr);
        attr.config = (std::uint64_t) id;
        attr.disabled = 1;
        fd = (int) ::syscall (SYS_perf_event_open, &attr, tid, -1, -1, 0);
    }
    ~SyscallCounter()
    {
        if (fd >= 0)
            ::close (fd);
    }
    SyscallCounter (const SyscallCounter&) = delete;
    SyscallCounter& operator= (const SyscallCounter&) = delete;

    void start() const
    {
        if (fd >= 0)
        {
            ::ioctl (fd, PERF_EVENT_IOC_RESET, 0);
            ::ioctl (fd, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    long long stop() const
    {
        if (fd < 0)
            return -1;
        ::ioctl (fd, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        return ::read (fd, &n, sizeof n) == (ssize_t) sizeof n ? n : -1;
    }
};

// --- blocking frame I/O on raw file descriptors ---------------------------
// Bytes that begin 64 bytes into a page. The kernel copies pipe data with rep
// movsb, which on some processors runs about four times slower when the
// destination lies 1 to 31 bytes past the source within a page; a large
// std::vector begins 16 bytes into its page, which is just that for a read.
// The worker's reader avoids those places, and so must the baseline.
class PipeBuffer
{
public:
    explicit PipeBuffer (std::size_t size, char fill = 0) : storage (size + 4096 + 64, fill), bytes (size)
    {
        const auto base = reinterpret_cast<std::uintptr_t> (storage.data());
        start = storage.data() + ((4096 - base % 4096) % 4096) + 64;
    }
    char* data() noexcept { return start; }
    std::size_t size() const noexcept { return bytes; }

private:
    std::vector<char> storage;
    std::size_t bytes;
    char* start = nullptr;
};

bool writeAll (int fd, const void* data, std::size_t n)
{
    auto* p = static_cast<const char*> (data);
    while (n > 0)
    {
        const auto w = ::write (fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (std::size_t) w;
    }
    return true;
}

bool readAll (int fd, void* data, std::size_t n)
{
    auto* p = static_cast<char*> (data);
    while (n > 0)
    {
        const auto r = ::read (fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= (std::size_t) r;
    }
    return true;
}

std::vector<char> frameOf (const juce::MemoryBlock& body)
{
    std::vector<char> f (kFrameHeaderSize + body.getSize());
    writeFrameHeader (reinterpret_cast<std::uint8_t*> (f.data()), (std::uint32_t) body.getSize());
    std::memcpy (f.data() + kFrameHeaderSize, body.getData(), body.getSize());
    return f;
}

// Where the processes run. The scheduler's placement moves the figures far
// more than anything in the worker does: a wake-up on another core costs tens
// of microseconds on these virtual machines, one on the same core almost
// nothing, and left free the scheduler tends to put the small echo child on
// the caller's core but not the worker. So every shape is measured three
// ways: free, everything on one core, and caller on one core with the echo
// child and the worker on another (as a DAW's audio thread and a worker
// would usually be).
enum class Placement
{
    free,
    oneCore,
    twoCores
};

const char* placementName (Placement p)
{
    return p == Placement::free ? "free" : p == Placement::oneCore ? "one-core" : "two-cores";
}

cpu_set_t gAllowed; // this process's CPUs at start
int gCallerCpu = 0, gOtherCpu = 0;

void findCpus()
{
    CPU_ZERO (&gAllowed);
    ::sched_getaffinity (0, sizeof (gAllowed), &gAllowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET (c, &gAllowed))
            cpus.push_back (c);
    gCallerCpu = cpus.empty() ? 0 : cpus.front();
    gOtherCpu = cpus.size() > 1 ? cpus[1] : gCallerCpu;
}

void setAffinity (pid_t tid, std::optional<int> cpu)
{
    cpu_set_t set;
    if (cpu)
    {
        CPU_ZERO (&set);
        CPU_SET (*cpu, &set);
    }
    else
    {
        set = gAllowed;
    }
    ::sched_setaffinity (tid, sizeof (set), &set);
}

std::optional<int> callerCpu (Placement p) { return p == Placement::free ? std::nullopt : std::optional<int> (gCallerCpu); }
std::optional<int> otherCpu (Placement p)
{
    return p == Placement::free ? std::nullopt : std::optional<int> (p == Placement::oneCore ? gCallerCpu : gOtherCpu);
}

// Every thread of a process.
void placeProcess (pid_t pid, std::optional<int> cpu)
{
    std::error_code ec;
    for (const auto& t : fs::directory_iterator ("/proc/" + std::to_string (pid) + "/task", ec))
        setAffinity ((pid_t) std::stoi (t.path().filename().string()), cpu);
}

// --- the baseline: a child that answers every request with a reply ---------
struct EchoChild
{
    pid_t pid = -1;
    int toChild = -1, fromChild = -1;

    EchoChild (std::size_t requestBytes, std::size_t replyBytes, std::optional<int> cpu)
    {
        int down[2], up[2];
        if (::pipe (down) != 0 || ::pipe (up) != 0)
            return;
        // Room for a whole frame, as the worker's connection grows its pipes:
        // a frame passed in pieces costs a switch per piece on one core.
        const auto room = (int) std::max (requestBytes, replyBytes);
        for (const int fd : { down[1], up[1] })
            if (::fcntl (fd, F_GETPIPE_SZ) < room)
                ::fcntl (fd, F_SETPIPE_SZ, room);
        PipeBuffer request (requestBytes), reply (replyBytes, 1);
        pid = ::fork();
        if (pid == 0)
        {
            setAffinity (0, cpu);
            ::close (down[1]);
            ::close (up[0]);
            while (readAll (down[0], request.data(), request.size()) && writeAll (up[1], reply.data(), reply.size()))
            {
            }
            ::_exit (0);
        }
        ::close (down[0]);
        ::close (up[1]);
        toChild = down[1];
        fromChild = up[0];
    }

    ~EchoChild()
    {
        if (toChild >= 0)
            ::close (toChild);
        if (fromChild >= 0)
            ::close (fromChild);
        if (pid > 0)
            ::waitpid (pid, nullptr, 0);
    }
};

// --- the worker -------------------------------------------------------------
struct BenchWorker
{
    fs::path home, countFile;
    CountTable* counts = nullptr;
    std::unique_ptr<WorkerProcess> process;
    int rawIn = -1, rawOut = -1; // our own ends of the FIFOs, for the timed loops
    std::string error;
    std::vector<std::string> extraLogs; // anything but heartbeats, seen on the raw path
    std::size_t heartbeats = 0;
    int pluginChannels = 0; // 0: no plugin

    static BenchWorker& get()
    {
        static BenchWorker w;
        return w;
    }

    bool start()
    {
        char pattern[] = "/tmp/tes-bench-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            return fail ("mkdtemp failed");
        home = pattern;
        countFile = home / "malloc-counts";
        {
            std::ofstream (countFile).put ('\0');
        }
        fs::resize_file (countFile, sizeof (CountTable));
        const int fd = ::open (countFile.c_str(), O_RDWR);
        void* p = ::mmap (nullptr, sizeof (CountTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close (fd);
        if (p == MAP_FAILED)
            return fail ("mmap failed");
        counts = static_cast<CountTable*> (p);

        LaunchOptions o;
        o.executable = juce::File (TES_WORKER_PATH);
        o.home = home.string();
        o.workingDirectory = juce::File (home.string());
        o.unsetEnvironment.add ("XDG_CONFIG_HOME");
        o.environment["DISPLAY"] = ":65535"; // no X server: nothing here draws
        if (std::getenv ("TES_BENCH_NO_MALLOC_COUNT") == nullptr)
            o.environment["LD_PRELOAD"] = TES_MALLOC_SHIM;
        o.environment["TES_MALLOC_COUNT_FILE"] = countFile.string();
        o.stdoutFile = juce::File ((home / "worker-stdout.txt").string());
        o.stderrFile = juce::File ((home / "worker-stderr.txt").string());

        process = std::make_unique<WorkerProcess>();
        if (! process->launch (o))
            return fail ("launch: " + process->lastError().toStdString());
        if (! process->handshake (15000))
            return fail ("handshake: " + process->lastError().toStdString());

        // TES_BENCH_PLUGIN=vst2 hosts the VST2 build instead, =none no plugin
        // at all (the worker's own passthrough): for telling the worker's
        // costs from the plugin host's.
        const std::string which = std::getenv ("TES_BENCH_PLUGIN") != nullptr ? std::getenv ("TES_BENCH_PLUGIN") : "vst3";
        if (which == "none")
            return true;
        process->send (encodeLoadPlugin (std::string (TES_FIXTURES_DIR) + (which == "vst2" ? "/TesTestPlugin.so" : "/TesTestPlugin.vst3")));
        auto loaded = process->waitFor (MsgType::LoadResult, 30000);
        if (! loaded || ! decodeLoadResult (loaded->data)->ok)
            return fail ("the test plugin did not load");
        pluginChannels = 2;
        // Its bypass parameter: audio passes through untouched.
        process->send (encodeSetParameter (10, 1.0f));
        return true;
    }

    bool fail (std::string e)
    {
        error = std::move (e);
        return false;
    }

    bool prepare (const Shape& s)
    {
        closeRaw();
        if (! process->send (encodePrepare (48000.0, s.samples, s.channels)))
            return fail ("send Prepare");
        auto m = process->waitFor (MsgType::PrepareResult, 30000);
        if (! m || (pluginChannels > 0 && ! decodePrepareResult (m->data)->ok))
            return fail ("prepare failed");
        // From here on the timed loops read and write the FIFOs themselves,
        // as plainly as the baseline does; the library is not read meanwhile.
        rawIn = ::open (process->fifoPath (true).toRawUTF8(), O_RDWR | O_CLOEXEC);
        rawOut = ::open (process->fifoPath (false).toRawUTF8(), O_WRONLY | O_CLOEXEC);
        return rawIn >= 0 && rawOut >= 0 ? true : fail ("opening the FIFOs");
    }

    void closeRaw()
    {
        if (rawIn >= 0)
            ::close (rawIn);
        if (rawOut >= 0)
            ::close (rawOut);
        rawIn = rawOut = -1;
        // Only whole small frames (pings, log lines) can have been read past
        // the last reply: frames up to the pipe's atomic size are written in one go.
        rxStart = rxEnd = kRxLead;
    }

    // Replies are read as the baseline reads its echo: whatever the pipe
    // holds, in one read when the frame is all there, into a buffer kept
    // from trip to trip. Reading the header and then the body would cost the
    // worker's side a system call per block that the baseline does not pay.
    std::vector<char> rx = std::vector<char> (1 << 20);
    // A frame starts 56 bytes into the buffer, its body 64 bytes in: a
    // large vector begins 16 bytes into its page, so reads land 72 bytes
    // into a page, clear of the first 32 bytes where the kernel's pipe copy
    // slows down (see PipeBuffer).
    static constexpr std::size_t kRxLead = 64 - 8;
    std::size_t rxStart = kRxLead, rxEnd = kRxLead;
    const char* replyBody = nullptr; // the last ProcessResult, valid until the next read
    std::size_t replySize = 0;

    bool nextFrame (const char*& body, std::uint32_t& size)
    {
        for (;;)
        {
            const auto have = rxEnd - rxStart;
            std::uint32_t header[2] = { 0, 0 };
            if (have >= sizeof (header))
            {
                std::memcpy (header, rx.data() + rxStart, sizeof (header));
                if (header[0] != kFrameMagic)
                    return false;
                if (have >= sizeof (header) + header[1])
                {
                    body = rx.data() + rxStart + sizeof (header);
                    size = header[1];
                    rxStart += sizeof (header) + header[1];
                    if (rxStart == rxEnd)
                        rxStart = rxEnd = kRxLead;
                    return true;
                }
            }
            const auto needed = have >= sizeof (header) ? sizeof (header) + header[1] : sizeof (header);
            if (rxStart + needed > rx.size())
            {
                std::memmove (rx.data() + kRxLead, rx.data() + rxStart, have);
                rxStart = kRxLead;
                rxEnd = kRxLead + have;
                if (kRxLead + needed > rx.size())
                    rx.resize (kRxLead + needed);
            }
            const auto r = ::read (rawIn, rx.data() + rxEnd, rx.size() - rxEnd);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            rxEnd += (std::size_t) r;
        }
    }

    // Reads frames until the ProcessResult; JUCE pings are skipped, log
    // lines are sorted into heartbeats and the rest.
    bool readResult (std::uint32_t seq)
    {
        for (;;)
        {
            const char* body = nullptr;
            std::uint32_t size = 0;
            if (! nextFrame (body, size))
                return fail ("the reply stream broke");
            if (size == 0 || juceControlOf (body, size) != JuceControl::none)
                continue;
            const auto type = (std::uint8_t) body[0];
            if (type == tes::sbx::toByte (MsgType::Log))
            {
                const std::string line (body + 1, strnlen (body + 1, size - 1));
                if (line.rfind ("processBlock heartbeat", 0) == 0)
                    ++heartbeats;
                else
                    extraLogs.push_back (line);
                continue;
            }
            if (type != tes::sbx::toByte (MsgType::ProcessResult))
                return fail ("unexpected message type " + std::to_string (type));
            std::uint32_t got = 0;
            if (size >= 5)
                std::memcpy (&got, body + 1, 4);
            replyBody = body;
            replySize = size;
            return got == seq ? true : fail ("answer out of order");
        }
    }

    ~BenchWorker()
    {
        closeRaw();
        if (process)
        {
            process->send (encodeGoodbye());
            process->sendKill();
            process->closePipe();
            process->waitForExit (5000);
        }
        if (counts != nullptr)
            ::munmap (counts, sizeof (CountTable));
        std::error_code ec;
        if (! home.empty() && std::getenv ("TES_KEEP_BENCH_HOME") == nullptr)
            fs::remove_all (home, ec);
    }
};

struct Result
{
    Figures baseline, worker;
    double connectionAllocs = 0, otherAllocs = 0;
    double syscallsPerBlock = -1; // connection thread, timed worker round trips only
    std::string connectionThread;
    std::size_t extraLogs = 0;
    bool done = false;
};
std::map<std::string, Result> gResults;

juce::MemoryBlock blockMessage (const Shape& s, std::uint32_t seq)
{
    juce::AudioBuffer<float> audio (s.channels, s.samples);
    for (int c = 0; c < s.channels; ++c)
        for (int i = 0; i < s.samples; ++i)
            audio.setSample (c, i, (float) ((i * 7 + c) % 1000) / 1000.0f - 0.5f);
    return encodeProcessBlock (seq, audio);
}

std::size_t replyBodySize (const Shape& s) { return 1 + 16 + (std::size_t) s.channels * (std::size_t) s.samples * 4 + 4; }

// One benchmark per shape measures both sides, in alternating rounds of
// kRound round trips, so that the baseline and the worker see the same
// machine: on a shared machine the load changes from second to second.
constexpr int kRound = 500;

void BM_RoundTrip (benchmark::State& state, Shape shape, Placement placement)
{
    auto& w = BenchWorker::get();
    if (! w.process && ! w.start())
    {
        state.SkipWithError (w.error.c_str());
        return;
    }
    if (! w.prepare (shape))
    {
        state.SkipWithError (w.error.c_str());
        return;
    }

    setAffinity (0, callerCpu (placement));
    placeProcess (w.process->pid(), otherCpu (placement));

    auto frame = frameOf (blockMessage (shape, 0));
    auto* seqField = frame.data() + kFrameHeaderSize + 1;
    const auto replyFrameSize = kFrameHeaderSize + replyBodySize (shape);
    EchoChild child (frame.size(), replyFrameSize, otherCpu (placement));
    if (child.pid <= 0)
    {
        state.SkipWithError ("fork failed");
        return;
    }

    PipeBuffer echoed (replyFrameSize);
    std::uint32_t seq = 0;
    auto workerTrip = [&]
    {
        ++seq;
        std::memcpy (seqField, &seq, 4);
        return writeAll (w.rawOut, frame.data(), frame.size()) && w.readResult (seq);
    };
    auto pipeTrip = [&]
    {
        return writeAll (child.toChild, frame.data(), frame.size()) && readAll (child.fromChild, echoed.data(), echoed.size());
    };

    for (int i = 0; i < kWarmup; ++i)
        if (! workerTrip() || ! pipeTrip())
        {
            state.SkipWithError (w.error.empty() ? "the echo child failed" : w.error.c_str());
            return;
        }
    // A true passthrough: what went in comes back, on the plugin's channels
    // (JUCE's VST3 host clears buffer channels the plugin does not have).
    const auto checked = (std::size_t) (w.pluginChannels > 0 ? std::min (shape.channels, w.pluginChannels) : shape.channels);
    if (w.replySize != replyBodySize (shape)
        || std::memcmp (w.replyBody + 17, frame.data() + kFrameHeaderSize + 13, checked * (std::size_t) shape.samples * 4) != 0)
    {
        state.SkipWithError ("the plugin changed the audio: not a passthrough");
        return;
    }

    const int connectionTid = connectionThreadOf (w.process->pid());
    const auto allocsBefore = snapshot (w.counts);
    const auto extraBefore = w.extraLogs.size();
    std::vector<double> workerUs, pipeUs;
    workerUs.reserve (kMeasured);
    pipeUs.reserve (kMeasured);
    int inRound = 0;
    bool onWorker = true;
    for (auto _ : state)
    {
        // Each iteration is one worker round trip; baseline rounds run between.
        if (inRound == kRound)
        {
            for (int i = 0; i < kRound; ++i)
            {
                const auto t0 = Clock::now();
                pipeTrip();
                pipeUs.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
            }
            inRound = 0;
        }
        const auto t0 = Clock::now();
        onWorker = workerTrip();
        workerUs.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        if (! onWorker)
        {
            state.SkipWithError (w.error.c_str());
            return;
        }
        ++inRound;
    }
    const auto allocsAfter = snapshot (w.counts);

    // System calls are counted in rounds of their own: a tracepoint on the
    // worker's thread slows every call it makes, and the timed rounds must
    // not pay for it.
    long long syscallCount = -1;
    {
        SyscallCounter syscalls (connectionTid);
        syscalls.start();
        for (int i = 0; i < kCountedTrips; ++i)
            if (! workerTrip())
            {
                state.SkipWithError (w.error.c_str());
                return;
            }
        syscallCount = syscalls.stop();
    }

    auto& r = gResults[shape.name() + "/" + placementName (placement)];
    r.worker = percentiles (workerUs);
    r.baseline = percentiles (pipeUs);
    r.done = true;
    // The connection thread runs the block path; without a malloc counter
    // slot it has allocated nothing since the counter was mapped.
    std::uint64_t onConnection = 0, all = 0;
    for (const auto& [tid, n] : allocsAfter)
    {
        const auto before = allocsBefore.count (tid) != 0 ? allocsBefore.at (tid) : 0;
        all += n - before;
        if (tid == connectionTid)
            onConnection = n - before;
    }
    const auto blocks = (double) workerUs.size();
    r.connectionAllocs = (double) onConnection / blocks;
    r.otherAllocs = (double) (all - onConnection) / blocks;
    r.connectionThread = connectionTid != 0 ? threadName (w.process->pid(), connectionTid) : "not found";
    r.syscallsPerBlock = syscallCount >= 0 ? (double) syscallCount / kCountedTrips : -1;
    r.extraLogs = w.extraLogs.size() - extraBefore;

    state.counters["pipe_p50_us"] = r.baseline.p50;
    state.counters["pipe_p99_us"] = r.baseline.p99;
    state.counters["p50_us"] = r.worker.p50;
    state.counters["p99_us"] = r.worker.p99;
    state.counters["p50_ratio"] = r.worker.p50 / r.baseline.p50;
    state.counters["p99_ratio"] = r.worker.p99 / r.baseline.p99;
    state.counters["allocs_per_block"] = r.connectionAllocs;
    state.counters["syscalls_per_block"] = r.syscallsPerBlock;
    state.counters["non_heartbeat_logs"] = (double) r.extraLogs;
}

const Shape kShapes[] = { { 2, 64 }, { 2, 512 }, { 8, 4096 } };
} // namespace

int main (int argc, char** argv)
{
    findCpus();
    const Placement placements[] = { Placement::free, Placement::oneCore, Placement::twoCores };
    for (const auto& s : kShapes)
        for (const auto p : placements)
            benchmark::RegisterBenchmark (("RoundTrip/" + s.name() + "/" + placementName (p)).c_str(), BM_RoundTrip, s, p)
                ->Iterations (kMeasured)->Unit (benchmark::kMicrosecond);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf ("\nCPUs: caller %d, other %d\n", gCallerCpu, gOtherCpu);
    std::printf ("%-8s %-10s %11s %11s %11s %11s %8s %8s %13s %10s %9s %5s\n", "shape", "placement", "pipe p50", "pipe p99",
                 "worker p50", "worker p99", "p50 x", "p99 x", "allocs/block", "other thr.", "sys/block", "logs");
    for (const auto& s : kShapes)
        for (const auto p : placements)
        {
            const auto it = gResults.find (s.name() + "/" + placementName (p));
            if (it == gResults.end() || ! it->second.done)
                continue;
            const auto& r = it->second;
            std::printf ("%-8s %-10s %8.1f us %8.1f us %8.1f us %8.1f us %7.2fx %7.2fx %6.2f %-6s %10.2f %9.2f %5zu\n", s.name().c_str(),
                         placementName (p), r.baseline.p50, r.baseline.p99, r.worker.p50, r.worker.p99,
                         r.worker.p50 / r.baseline.p50, r.worker.p99 / r.baseline.p99, r.connectionAllocs,
                         ("(" + r.connectionThread + ")").c_str(), r.otherAllocs, r.syscallsPerBlock, r.extraLogs);
        }

    // Goals against the raw pipe, for every shape and placement. Left free,
    // the scheduler's placement decides the figures more than the worker
    // does: those lines are shown but not counted.
    std::printf ("\n");
    int missed = 0, allocMissed = 0;
    for (const auto& s : kShapes)
        for (const auto p : placements)
        {
            const auto it = gResults.find (s.name() + "/" + placementName (p));
            if (it == gResults.end() || ! it->second.done)
                continue;
            const auto& r = it->second;
            const bool large = s.samples >= 4096;
            const double p50Goal = large ? 1.5 : 1.3, p99Goal = 1.6;
            const bool p50Met = r.worker.p50 <= p50Goal * r.baseline.p50;
            const bool p99Met = large || r.worker.p99 <= p99Goal * r.baseline.p99;
            const bool allocMet = r.connectionAllocs == 0.0;
            const bool counted = p != Placement::free;
            std::printf ("goal at %s, %s: p50 within %.1fx: %s (%.2fx)", s.name().c_str(), placementName (p), p50Goal,
                         p50Met ? "met" : "MISSED", r.worker.p50 / r.baseline.p50);
            if (! large)
                std::printf ("; p99 within %.1fx: %s (%.2fx)", p99Goal, p99Met ? "met" : "MISSED", r.worker.p99 / r.baseline.p99);
            std::printf ("; no heap allocation per block on the connection thread: %s (%.4f)%s\n", allocMet ? "met" : "MISSED",
                         r.connectionAllocs, counted ? "" : " [free placement: not counted]");
            if (counted && (! p50Met || ! p99Met))
                ++missed;
            if (! allocMet)
                ++allocMissed;
        }
    std::printf ("goals: %s%d timing goal(s) missed, %d allocation goal(s) missed\n", missed + allocMissed == 0 ? "all met; " : "",
                 missed, allocMissed);
    auto& w = BenchWorker::get();
    for (const auto& line : w.extraLogs)
        std::printf ("log line outside the heartbeat: %s\n", line.c_str());
    benchmark::Shutdown();
    // Timing moves with the machine's load; an allocation is a fault.
    return allocMissed > 0 ? 1 : 0;
}
