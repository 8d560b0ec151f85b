// Figure 1, the per-byte send path: the driver's one-byte SendData through
// the Linux backend into a pseudo-terminal whose master is drained as fast as
// it can be, against a bare loop making one TIOCOUTQ ioctl and one one-byte
// write on the same kind of pseudo-terminal. Both run in turn several times;
// the figure is the median of the ratios of neighbouring runs, so load from
// elsewhere on the machine hits both sides of each ratio alike.
//
//   orba_bench_send                       the benchmarks and the figure
//   orba_bench_send --probe driver N      send N bytes through the driver, then exit
//   orba_bench_send --probe reference N   the same through the bare loop
//
// The probes are for strace -c and perf record (scripts/bench.sh runs them):
// only the calling thread sends, the draining runs on a thread of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "serial/SerialDrv.h"
#include "tests/support/PtyPair.h"

namespace {

constexpr int kPairs = 3;

// One open port of each kind, with its master drained.
struct DriverPort {
    PtyPair pty;
    PrivateDeviceMap map;
    std::unique_ptr<bench::Drainer> drain;
    std::unique_ptr<TSerialDriver> driver;

    bool Open() {
        if (!pty.ok()) return false;
        map.Map(1, pty.slavePath());
        drain = std::make_unique<bench::Drainer>(pty.master());
        // As the tool sets it up (TForm1::SetupPort).
        driver = std::make_unique<TSerialDriver>(nullptr);
        driver->SetComPort(pnCOM1);
        driver->SetComPortSpeed(br57600);
        return driver->OpenPort();
    }
    bool Send(std::uint8_t byte) { return driver->SendData(&byte, 1) == 1; }
    ~DriverPort() { driver.reset(); }  // closes the port before the drain stops
};

struct ReferencePort {
    PtyPair pty;
    std::unique_ptr<bench::Drainer> drain;
    int fd = -1;
    std::int64_t waits = 0;

    bool Open() {
        if (!pty.ok()) return false;
        drain = std::make_unique<bench::Drainer>(pty.master());
        // Non-blocking, as the driver's descriptor; PtyPair made it raw.
        fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    bool Send(std::uint8_t byte) {
        int queued = 0;
        ::ioctl(fd, TIOCOUTQ, &queued);
        benchmark::DoNotOptimize(queued);
        for (;;) {
            const ssize_t put = ::write(fd, &byte, 1);
            if (put == 1) return true;
            if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
            // The drain fell behind: wait for room (counted, should stay 0).
            ++waits;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    ~ReferencePort() {
        if (fd >= 0) ::close(fd);
    }
};

template <class Port>
void RunSends(benchmark::State& state, Port& port) {
    if (!port.Open()) {
        state.SkipWithError("could not open the pseudo-terminal");
        return;
    }
    std::int64_t failed = 0;
    std::uint8_t byte = 0x30;
    for (auto _ : state) {
        if (!port.Send(byte)) ++failed;
        byte = static_cast<std::uint8_t>(byte == 0x39 ? 0x30 : byte + 1);
    }
    state.SetBytesProcessed(state.iterations());
    state.counters["failed"] = static_cast<double>(failed);
}

void BM_DriverSendByte(benchmark::State& state) {
    DriverPort port;
    RunSends(state, port);
}

void BM_ReferenceOutqWrite(benchmark::State& state) {
    ReferencePort port;
    RunSends(state, port);
    state.counters["waits"] = static_cast<double>(port.waits);
}

template <class Port>
int Probe(long count) {
    Port port;
    if (!port.Open()) {
        std::cerr << "orba_bench_send: could not open the pseudo-terminal\n";
        return 1;
    }
    long failed = 0;
    for (long i = 0; i < count; ++i)
        if (!port.Send(static_cast<std::uint8_t>('0' + i % 10))) ++failed;
    std::cout << "probe: sent " << count << " bytes, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The driver's poll timer lives on the Qt event loop (never run here, as
    // in the tool's send loop, which runs inside a receive handler).
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) {
        const long count = std::atol(argv[3]);
        if (std::strcmp(argv[2], "driver") == 0) return Probe<DriverPort>(count);
        if (std::strcmp(argv[2], "reference") == 0) return Probe<ReferencePort>(count);
        std::cerr << "usage: orba_bench_send --probe driver|reference COUNT\n";
        return 2;
    }

    for (int i = 0; i < kPairs; ++i) {
        benchmark::RegisterBenchmark(("BM_DriverSendByte/pair:" + std::to_string(i)).c_str(), BM_DriverSendByte)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_ReferenceOutqWrite/pair:" + std::to_string(i)).c_str(),
                                     BM_ReferenceOutqWrite)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::vector<double> wall, cpu;
    double driverWall = 0, driverCpu = 0, refWall = 0, refCpu = 0;
    for (int i = 0; i < kPairs; ++i) {
        const auto* d = reporter.Find("BM_DriverSendByte/pair:" + std::to_string(i) + "/real_time");
        const auto* r = reporter.Find("BM_ReferenceOutqWrite/pair:" + std::to_string(i) + "/real_time");
        if (!d || !r || r->realSeconds <= 0 || r->cpuSeconds <= 0) continue;
        wall.push_back(d->realSeconds / r->realSeconds);
        cpu.push_back(d->cpuSeconds / r->cpuSeconds);
        driverWall += d->realSeconds, driverCpu += d->cpuSeconds, refWall += r->realSeconds, refCpu += r->cpuSeconds;
    }
    if (!wall.empty()) {
        const double n = static_cast<double>(wall.size());
        auto us = [](double s) { return std::to_string(s * 1e6).substr(0, 5); };
        bench::Figure("1", "send path, driver SendData / bare TIOCOUTQ+write (wall)", bench::Median(wall), "x",
                      "goal <= 1.2; driver " + us(driverWall / n) + " us wall, " + us(driverCpu / n) +
                          " us CPU per byte; bare loop " + us(refWall / n) + " us wall, " + us(refCpu / n) +
                          " us CPU");
        bench::Figure("1", "send path, driver SendData / bare TIOCOUTQ+write (CPU)", bench::Median(cpu), "x",
                      "CPU of the sending thread");
    }
    benchmark::Shutdown();
    return 0;
}
