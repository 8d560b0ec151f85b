// The port listing over a stand-in /sys, /dev, /proc, lock folder and device
// map: which ttys are ports and what they are, who holds them, the text of
// a line, --port auto's choice; and that listing opens no port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/PortList.h"
#include "platform/linux/FileLocks.h"
#include "platform/linux/PortScan.h"
#include "tests/support/PortTree.h"
#include "tests/support/PtyPair.h"

namespace {

namespace fs = std::filesystem;
using platform::ListedPort;
using platform::PortKind;
using test_support::PortTree;
using test_support::UsbIds;

// The pointer leads into the vector passed in, so that vector must outlive its use; nullptr means
// the path is not listed. Paths are compared as text, without following links.
const ListedPort* Find(const std::vector<ListedPort>& ports, const fs::path& path) {
    for (const ListedPort& port : ports)
        if (port.path == path.string()) return &port;
    return nullptr;
}

// One row of the scan test: build fills a fresh tree, the tree is scanned, and the port named by
// tty is compared with the rest of the row.
struct ScanCase {
    const char* what;
    std::function<void(PortTree&)> build;
    std::string tty;  // the port looked at ("" for a network entry)
    bool listed;
    PortKind kind;
    // May be null; it runs only for a port that was found, after its kind was compared.
    std::function<void(const PortTree&, const ListedPort&)> check;
};

TEST(PortListTest, WhatEachTtyIsAndWhoHoldsIt) {
    // The defaults of UsbIds are the FTDI values that the checks below spell out.
    const UsbIds ftdi;
    const UsbIds board{"2e8a", "000a", "Raspberry Pi", "Pico", "E6614C31"};
    const std::vector<ScanCase> cases = {
        {"USB adapter with its stable names", [&](PortTree& t) { t.AddUsbAdapter(0, ftdi); }, "ttyUSB0", true,
         PortKind::kUsbAdapter,
         [](const PortTree& t, const ListedPort& p) {
             EXPECT_EQ(p.usbId, "0403:6001");
             EXPECT_EQ(p.maker, "FTDI");
             EXPECT_EQ(p.product, "FT232R USB UART");
             EXPECT_EQ(p.serialNumber, "A1B2C3");
             EXPECT_EQ(p.driver, "ftdi_sio");
             // Fatal, because the next lines index both names; it leaves just this lambda.
             ASSERT_EQ(p.stableNames.size(), 2u);
             // The by-id name has to come before the by-path one.
             EXPECT_EQ(p.stableNames[0], t.ById("ttyUSB0").string());
             EXPECT_NE(p.stableNames[1].find("/dev/serial/by-path/"), std::string::npos);
             EXPECT_FALSE(p.inUse);
         }},
        {"CDC-ACM board", [&](PortTree& t) { t.AddCdcAcm(0, board); }, "ttyACM0", true, PortKind::kCdcAcm,
         [](const PortTree&, const ListedPort& p) {
             EXPECT_EQ(p.usbId, "2e8a:000a");
             EXPECT_EQ(p.driver, "cdc_acm");
             EXPECT_EQ(p.serialNumber, "E6614C31");
         }},
        {"UART-backed ttyS, COMn by default", [](PortTree& t) { t.AddUart(1, true); }, "ttyS1", true, PortKind::kUart,
         [](const PortTree&, const ListedPort& p) {
             EXPECT_EQ(p.driver, "serial8250");
             // Without a map entry ttyS1 gets the number after its own, COM2.
             EXPECT_EQ(p.comNames, std::vector<std::string>{"COM2"});
             EXPECT_TRUE(p.usbId.empty());
         }},
        {"placeholder ttyS left out", [](PortTree& t) { t.AddUart(3, false); }, "ttyS3", false, PortKind::kUart,
         nullptr},
        {"locked by another process",
         [&](PortTree& t) {
             t.AddUsbAdapter(0, ftdi);
             t.LockByThisProcess("ttyUSB0", "minicom");
         },
         "ttyUSB0", true, PortKind::kUsbAdapter,
         [](const PortTree&, const ListedPort& p) {
             // The lock is held in the name of this test process, so the expected id is known only
             // at run time.
             EXPECT_EQ(p.inUse, "locked by process " + std::to_string(getpid()) + " (minicom)");
         }},
        {"held with flock by another process",
         [&](PortTree& t) {
             t.AddUsbAdapter(0, ftdi);
             t.FlockBy("ttyUSB0", 5151, "picocom");
         },
         "ttyUSB0", true, PortKind::kUsbAdapter,
         [](const PortTree&, const ListedPort& p) { EXPECT_EQ(p.inUse, "held by process 5151 (picocom)"); }},
        {"a FIFO planted under the lock's name: no holder, and no hang",
         [&](PortTree& t) {
             t.AddUsbAdapter(0, ftdi);
             // A plain open of a FIFO for reading blocks until a writer comes, and none ever does
             // here: a scan that opened the lock file that way would hang the test.
             ASSERT_EQ(mkfifo((t.roots().lock / "LCK..ttyUSB0").c_str(), 0644), 0);
         },
         "ttyUSB0", true, PortKind::kUsbAdapter, [](const PortTree&, const ListedPort& p) { EXPECT_FALSE(p.inUse); }},
        {"a session's terminal",
         [&](PortTree& t) {
             t.AddUsbAdapter(1, ftdi);
             t.SessionOn("ttyUSB1", 4242, "agetty");
         },
         "ttyUSB1", true, PortKind::kUsbAdapter,
         [](const PortTree&, const ListedPort& p) { EXPECT_EQ(p.inUse, "is the terminal of process 4242 (agetty)"); }},
        {"the kernel's console",
         [](PortTree& t) {
             t.AddUart(0, true);
             t.KernelConsole("ttyS0");
         },
         "ttyS0", true, PortKind::kUart,
         [](const PortTree&, const ListedPort& p) { EXPECT_EQ(p.inUse, "is the kernel's console"); }},
        {"a map entry through a by-id link names COMn, and ttyS0 is then not COM1",
         [&](PortTree& t) {
             t.AddUart(0, true);
             t.AddUsbAdapter(0, ftdi);
             // One entry goes through the by-id link and the other straight to the node. Both lead
             // to ttyUSB0, so they must end as two names of one port and not as two ports.
             t.MapLink(1, t.ById("ttyUSB0"));
             t.MapLink(7, t.roots().dev / "ttyUSB0");
         },
         "ttyUSB0", true, PortKind::kUsbAdapter,
         [](const PortTree& t, const ListedPort& p) {
             EXPECT_EQ(p.comNames, (std::vector<std::string>{"COM1", "COM7"}));
             // The check is handed only the port under test, so the tree is scanned again to look
             // at ttyS0. By default it would be COM1, but the map has given that name away, and it
             // must be left with none.
             const std::vector<ListedPort> all = platform::ScanPorts(t.roots());
             const ListedPort* uart = Find(all, t.roots().dev / "ttyS0");
             ASSERT_NE(uart, nullptr);
             EXPECT_TRUE(uart->comNames.empty());
         }},
        {"a map entry that names a farm URL", [](PortTree& t) { t.MapUrl(2, "rfc2217://farm-3.lab:7001"); }, "", true,
         PortKind::kNetwork,
         [](const PortTree&, const ListedPort& p) {
             EXPECT_EQ(p.path, "rfc2217://farm-3.lab:7001");
             EXPECT_EQ(p.comNames, std::vector<std::string>{"COM2"});
         }},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, so that no lock, link or map entry carries over to the next.
        PortTree tree;
        c.build(tree);
        const std::vector<ListedPort> ports = platform::ScanPorts(tree.roots());
        // A network entry has no node under dev to look up, so the last port is taken; the tree of
        // that case holds nothing else.
        const ListedPort* port = c.tty.empty() ? (ports.empty() ? nullptr : &ports.back())
                                               : Find(ports, tree.roots().dev / c.tty);
        if (!c.listed) {
            EXPECT_EQ(port, nullptr);
            continue;
        }
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->kind, c.kind);
        if (c.check) c.check(tree, *port);
    }
}

TEST(PortListTest, PortsComeInTheOrderOfTheirNumbersAndNoDeviceLessTtyIsListed) {
    PortTree tree;
    // Neither the order of creation (10, 2, 1) nor a sort as text, which puts ttyS10 before ttyS2,
    // gives the expected 1, 2, 10.
    for (int i : {10, 2, 1}) tree.AddUart(i, true);
    // The remaining numbers up to 31 are ttys without a device behind them; none of them may
    // appear.
    for (int i = 3; i < 32; ++i)
        if (i != 10) tree.AddUart(i, false);
    std::vector<std::string> paths;
    for (const ListedPort& port : platform::ScanPorts(tree.roots())) paths.push_back(fs::path(port.path).filename());
    EXPECT_EQ(paths, (std::vector<std::string>{"ttyS1", "ttyS2", "ttyS10"}));
}

TEST(PortListTest, ProcLocksGivesTheHeldLocksOnly) {
    using platform::FileLock;
    // Besides the three good locks, the text has a waiter (marked ->), a lock with process id 0, a
    // device number that is not hexadecimal, and two lines that are cut short or no lock at all.
    // Each of these is dropped without spoiling the lines after it.
    const std::string text =
        "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF\n"
        "1: -> FLOCK  ADVISORY  WRITE 4243 00:05:87 0 EOF\n"
        "2: POSIX  ADVISORY  READ 17 fd:01:1234567 0 EOF\n"
        "3: LEASE  ACTIVE    READ  99 08:02:12 0 EOF\n"
        "4: FLOCK  ADVISORY  WRITE 0 00:05:88 0 EOF\n"
        "5: FLOCK  ADVISORY  WRITE 12 00:zz:88 0 EOF\n"
        "garbage\n"
        "6: FLOCK\n";
    // The fields are process, major, minor and inode. The device numbers are read as hexadecimal
    // and the inode as decimal: fd:01:1234567 gives 0xfd, 1 and 1234567, and 08:02:12 gives inode
    // 12, not 18.
    EXPECT_EQ(platform::ParseProcLocks(text),
              (std::vector<FileLock>{{4242, 0, 5, 87}, {17, 0xfd, 1, 1234567}, {99, 8, 2, 12}}));
    EXPECT_TRUE(platform::ParseProcLocks("").empty());
}

struct LineCase {
    ListedPort port;
    std::string line;
};

TEST(PortListTest, TheTextOfALine) {
    ListedPort usb;
    usb.path = "/dev/ttyUSB0";
    usb.stableNames = {"/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0"};
    usb.comNames = {"COM1"};
    usb.kind = PortKind::kUsbAdapter;
    usb.usbId = "0403:6001";
    usb.maker = "FTDI";
    usb.product = "FT232R USB UART";
    usb.serialNumber = "A1B2C3";
    usb.driver = "ftdi_sio";
    // Copied from usb, so that the two lines differ only in the COM name and the holder.
    ListedPort held = usb;
    held.comNames.clear();
    held.inUse = "locked by process 4242 (minicom)";
    ListedPort uart;
    uart.path = "/dev/ttyS0";
    uart.kind = PortKind::kUart;
    uart.driver = "serial8250";
    uart.inUse = "is the kernel's console";
    ListedPort farm;
    farm.path = "tcp://192.0.2.10:7002";
    // A network port's line ends after its kind, with neither "free" nor "in use".
    farm.kind = PortKind::kNetwork;
    farm.comNames = {"COM2", "COM3"};
    ListedPort com;
    com.path = "COM3";
    com.product = "USB Serial Port (COM3)";
    com.kind = PortKind::kUsbAdapter;
    com.usbId = "0403:6001";
    com.driver = "\\Device\\VCP0";
    com.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"};
    // When it is not known whether someone holds the port, the line must not claim that it is
    // free, so that part is left out.
    com.holderKnown = false;
    const std::vector<LineCase> cases = {
        {usb,
         "/dev/ttyUSB0 (COM1): USB adapter 0403:6001 FTDI FT232R USB UART, serial A1B2C3, driver ftdi_sio; "
         "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0; free"},
        {held,
         "/dev/ttyUSB0: USB adapter 0403:6001 FTDI FT232R USB UART, serial A1B2C3, driver ftdi_sio; "
         "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0; in use: locked by process 4242 (minicom)"},
        {uart, "/dev/ttyS0: built-in UART, driver serial8250; in use: is the kernel's console"},
        {farm, "tcp://192.0.2.10:7002 (COM2, COM3): board farm port"},
        {com,
         "COM3: USB adapter 0403:6001 USB Serial Port (COM3), driver \\Device\\VCP0, ids "
         "FTDIBUS\\COMPORT&VID_0403&PID_6001"},
    };
    for (const LineCase& c : cases) EXPECT_EQ(platform::PortLine(c.port), c.line);
    // An empty list still gives a line of text, so the user does not face blank output.
    EXPECT_EQ(platform::PortListText({}), "no serial port found\n");
}

TEST(PortListTest, JsonHoldsEveryFieldAndSurvivesBytesThatAreNotText) {
    PortTree tree;
    UsbIds odd;
    // The bytes 0xff and 0xfe never occur in valid UTF-8, and nlohmann's dump throws on such a
    // string by default. The listing has to cope with them and still give JSON that parses.
    odd.name = "bad \xff\xfe name";
    tree.AddUsbAdapter(0, odd);
    tree.LockByThisProcess("ttyUSB0", "minicom");
    const nlohmann::json list = nlohmann::json::parse(platform::PortListJson(platform::ScanPorts(tree.roots())));
    ASSERT_EQ(list.size(), 1u);
    const nlohmann::json& port = list[0];
    EXPECT_EQ(port["path"], (tree.roots().dev / "ttyUSB0").string());
    EXPECT_EQ(port["kind"], "usb-adapter");
    EXPECT_EQ(port["usb_id"], "0403:6001");
    EXPECT_EQ(port["serial_number"], "A1B2C3");
    EXPECT_EQ(port["driver"], "ftdi_sio");
    EXPECT_EQ(port["stable_names"].size(), 2u);
    EXPECT_TRUE(port["com_names"].empty());
    // in_use is a plain boolean for scripts; the wording about the holder is kept apart in
    // in_use_by.
    EXPECT_EQ(port["in_use"], true);
    EXPECT_EQ(port["in_use_by"], "locked by process " + std::to_string(getpid()) + " (minicom)");
}

TEST(PortListTest, AutoTakesTheOneUsbAdapterByItsStableNameAndRefusesNoneOrSeveral) {
    PortTree none;
    // A built-in UART is a listed port but no USB adapter, so it does not count for the automatic
    // choice.
    none.AddUart(0, true);
    const auto noAdapter = platform::AutoPort(platform::ScanPorts(none.roots()));
    ASSERT_TRUE(std::holds_alternative<platform::AutoPortRefusal>(noAdapter));
    EXPECT_EQ(std::get<platform::AutoPortRefusal>(noAdapter).why, "no USB serial adapter is present");

    PortTree one;
    one.AddUart(0, true);
    one.AddUsbAdapter(0, UsbIds{});
    const auto chosen = platform::AutoPort(platform::ScanPorts(one.roots()));
    ASSERT_TRUE(std::holds_alternative<std::string>(chosen));
    // The by-id name is chosen over /dev/ttyUSB0, since the number of a ttyUSB node can change
    // when the adapter is plugged in again.
    EXPECT_EQ(std::get<std::string>(chosen), one.ById("ttyUSB0").string());

    PortTree two;
    two.AddUsbAdapter(0, UsbIds{});
    // A CDC-ACM board counts as a USB adapter here, so together with the FTDI one the choice is
    // ambiguous. The refusal names both nodes, so the user can pick one.
    two.AddCdcAcm(0, UsbIds{"2e8a", "000a", "Raspberry Pi", "Pico", "E661"});
    const auto several = platform::AutoPort(platform::ScanPorts(two.roots()));
    ASSERT_TRUE(std::holds_alternative<platform::AutoPortRefusal>(several));
    EXPECT_EQ(std::get<platform::AutoPortRefusal>(several).why,
              "2 USB serial adapters are present (" + (two.roots().dev / "ttyACM0").string() + ", " +
                  (two.roots().dev / "ttyUSB0").string() + "): name one with --port");
}

// Every IN_OPEN the watches saw since the last call.
int OpensSeen(int inotify) {
    // Reads until the queue is empty, so a second call counts only what came after the first. The
    // descriptor must be non-blocking: read then fails on an empty queue and ends the loop, where
    // a blocking one would wait forever. The kernel merges an event equal to the last unread one,
    // so opens in quick succession may count as one; the tests only ask for none or for a single
    // open.
    int opens = 0;
    // Aligned for inotify_event, because the bytes are read through a pointer to that type.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(inotify, buffer, sizeof buffer);
        if (got <= 0) return opens;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens;
            // Events vary in size: the fixed header is followed by len bytes of name, so both are
            // needed to reach the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A pseudo-terminal stands for an adapter's node, reached every way the
// listing names it (the node, by-id and by-path links, a map entry): an
// open would show on its watch. The watch is proven live by an open at the
// end.
TEST(PortListTest, AChosenPortIsKeptByItsByIdNameWhereItHasOne) {
    // A by-id name wins even when it is not first in the list, then a by-path name, and the bare
    // node is the last resort.
    const struct {
        std::vector<std::string> stableNames;
        std::string kept;
    } rows[] = {
        {{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
         "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
        {{"/dev/serial/by-path/platform-serial8250-port0"}, "/dev/serial/by-path/platform-serial8250-port0"},
        {{}, "/dev/ttyUSB0"},
    };
    for (const auto& r : rows) {
        platform::ListedPort port;
        port.path = "/dev/ttyUSB0";
        port.stableNames = r.stableNames;
        EXPECT_EQ(platform::StableName(port), r.kept);
    }
}

TEST(PortListTest, ListingOpensNoPort) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PortTree tree;
    tree.AddUsbAdapter(0, UsbIds{});
    // Makes the adapter's node lead to the pseudo-terminal, so an open through any of its names
    // reaches the watched slave.
    tree.LinkNode("ttyUSB0", pty.slavePath());
    tree.MapLink(1, tree.ById("ttyUSB0"));
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    // The watch is on the file itself and not on one name, so an open through a link is seen too.
    // It is set after the tree is built and before the scan, so that only the scan is judged.
    ASSERT_GE(inotify_add_watch(inotify, pty.slavePath().c_str(), IN_OPEN), 0);

    const std::vector<ListedPort> ports = platform::ScanPorts(tree.roots());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].comNames, std::vector<std::string>{"COM1"});
    // Building the JSON is part of what must not open the port, so it comes before the count.
    EXPECT_EQ(platform::PortListJson(ports).empty(), false);
    EXPECT_EQ(OpensSeen(inotify), 0);

    // Without this open, a count of 0 could just as well mean a watch that sees nothing.
    const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(OpensSeen(inotify), 1);
    close(inotify);
}

// Every map entry is a port the user may name: one that leads to no tty of
// sysfs is listed by what it leads to, and one that leads nowhere by where
// it points, so the broken COMn shows. The pseudo-terminal is watched: the
// listing must not open it.
TEST(PortListTest, MapEntriesThatAreNoTtyAreListedByWhatTheyLeadTo) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PortTree tree;
    tree.AddUart(0, true);
    const fs::path plain = tree.roots().dev / "virtual-port";
    { std::ofstream(plain) << ""; }
    // Never created, so the map entry for COM6 dangles.
    const fs::path gone = tree.roots().dev / "ttyUSB9";
    tree.MapLink(1, pty.slavePath());
    tree.MapLink(4, plain);
    tree.MapLink(6, gone);
    // A second entry for the same pseudo-terminal: it adds COM7 to that port's names and does not
    // make another port, which is why four ports are expected below and not five.
    tree.MapLink(7, pty.slavePath());
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, pty.slavePath().c_str(), IN_OPEN), 0);

    const std::vector<ListedPort> ports = platform::ScanPorts(tree.roots());
    // A missing port's line has no "free" at its end, as nothing is there to be held or free.
    const struct {
        fs::path path;
        PortKind kind;
        std::vector<std::string> comNames;
        std::string line;
    } rows[] = {
        {pty.slavePath(), PortKind::kPseudoTerminal, {"COM1", "COM7"},
         pty.slavePath() + " (COM1, COM7): pseudo-terminal; free"},
        {plain, PortKind::kDeviceFile, {"COM4"}, plain.string() + " (COM4): device file; free"},
        {gone, PortKind::kMissing, {"COM6"}, gone.string() + " (COM6): missing"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path.string());
        const ListedPort* port = Find(ports, r.path);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->kind, r.kind);
        EXPECT_EQ(port->comNames, r.comNames);
        EXPECT_EQ(platform::PortLine(*port), r.line);
    }
    // COM1 is the map's, so ttyS0 is no COMn; the map's entries follow the
    // ttys in the order of their numbers.
    ASSERT_EQ(ports.size(), 4u);
    // The full order is ttyS0, then the pseudo-terminal by its COM1, the plain file by COM4 and
    // the missing node by COM6; the JSON indexes below rest on it.
    EXPECT_EQ(ports[0].path, (tree.roots().dev / "ttyS0").string());
    EXPECT_TRUE(ports[0].comNames.empty());
    EXPECT_EQ(ports[3].path, gone.string());
    const nlohmann::json list = nlohmann::json::parse(platform::PortListJson(ports));
    EXPECT_EQ(list[1]["kind"], "pty");
    EXPECT_EQ(list[3]["kind"], "missing");
    // Null, and not false, sets "cannot be told" apart from "free".
    EXPECT_TRUE(list[3]["in_use"].is_null());
    EXPECT_EQ(OpensSeen(inotify), 0);

    const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(OpensSeen(inotify), 1);
    close(inotify);
}

// The same on this machine's own /sys, /dev and /proc: every port listed is
// watched, then listed again. Its consoles (ttyS0 among them) are watched,
// never opened.
TEST(PortListTest, ListingThisMachineOpensNoneOfItsPorts) {
    // This listing only finds out what to watch; its own opens would go unseen. The second one,
    // made under the watches, is the one judged.
    const std::vector<ListedPort> first = platform::ListPorts();
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    int watched = 0;
    for (const ListedPort& port : first) {
        // The path of a network entry is a URL, so there is no file to watch.
        if (port.kind == PortKind::kNetwork) continue;
        // A watch needs a node that exists and that this user may read, so a refusal is no failure
        // of the test. The number of watches taken is given in the message below.
        if (inotify_add_watch(inotify, port.path.c_str(), IN_OPEN) >= 0) ++watched;
    }
    const std::vector<ListedPort> second = platform::ListPorts();
    // Tells that the second listing covered as many ports as the first.
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(OpensSeen(inotify), 0) << "over " << watched << " watched ports";
    close(inotify);
}

}  // namespace
