// Listing on Windows: the COM ports the registry's SERIALCOMM names (the
// system, and Wine, fill it as ports come and go), described by the
// SetupAPI where it knows them. Nothing is opened: whether another program
// holds a port cannot be told without opening it, so it is not said.
#include "platform/PortList.h"

#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/PortNames.h"
#include "platform/win32/WideText.h"

namespace platform {
namespace {

// Longer than any COM name, device name or friendly name.
constexpr DWORD kMaxText = 512;

// "COM3" -> 3; 0 for anything else, sorted last.
int ComIndex(const std::string& name) {
    const std::optional<int> n = ComNumber("\\\\.\\" + name);
    // Other names get one more than the highest COM number and so sort behind the COM ports.
    return n ? *n : kMaxComNumber + 1;
}

// The REG_SZ values of SERIALCOMM: the kernel's device name -> "COMn".
std::vector<std::pair<std::string, std::string>> SerialComm() {
    std::vector<std::pair<std::string, std::string>> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxText];
        wchar_t data[kMaxText];
        // The call overwrites both lengths, so they are set anew each round. The name's counts
        // characters, the data's counts bytes.
        DWORD nameLength = kMaxText;
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        // The value may lack its terminator: the byte count says where it ends.
        std::wstring port(data, dataBytes / sizeof(wchar_t));
        while (!port.empty() && port.back() == L'\0') port.pop_back();
        if (!port.empty()) ports.emplace_back(Narrow(std::wstring(name, nameLength)), Narrow(port));
    }
    RegCloseKey(key);
    return ports;
}

// Splits a REG_MULTI_SZ block, in which a zero ends each string and an empty string ends the list.
// For "AB\0CD\0\0" the start moves from 0 to 3 to 6 and stops on the final zero, giving AB and CD.
// The length bounds both loops, so a block without its final zeros ends there too.
std::vector<std::string> MultiText(const wchar_t* text, std::size_t length) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < length && text[at] != L'\0') {
        std::size_t end = at;
        while (end < length && text[end] != L'\0') ++end;
        items.push_back(Narrow(std::wstring_view(text + at, end - at)));
        at = end + 1;
    }
    return items;
}

// What the SetupAPI tells of one port; a text it lacks stays empty.
struct DeviceText {
    std::string friendlyName;
    std::string maker;
    std::vector<std::string> hardwareIds;
};

// Gives nothing when the device lacks the property or its value does not fit in kMaxText
// characters. The caller must check the type before using the text, since the bytes are taken as
// UTF-16 whatever they hold.
std::optional<std::wstring> Property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, DWORD* type) {
    wchar_t text[kMaxText + 2] = {};
    DWORD bytes = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, type, reinterpret_cast<BYTE*>(text),
                                           kMaxText * sizeof(wchar_t), &bytes))
        return std::nullopt;
    return std::wstring(text, std::min<std::size_t>(bytes / sizeof(wchar_t), kMaxText));
}

// The ports class's present devices, by the COM name their key gives.
std::map<std::string, DeviceText> PortDevices() {
    // The key is the PortName value, the same "COMn" that SERIALCOMM holds as data; ListPorts
    // joins the two lists by it.
    std::map<std::string, DeviceText> devices;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &info); ++index) {
        // Failure comes back as INVALID_HANDLE_VALUE here, not as null.
        HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t name[kMaxText] = {};
        // The last character of the zeroed buffer is kept from the call, so the name has an end
        // even if the stored value lacks its terminator.
        DWORD bytes = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                                            &bytes) == ERROR_SUCCESS && type == REG_SZ;
        RegCloseKey(key);
        if (!named) continue;
        DeviceText text;
        if (auto value = Property(set, info, SPDRP_FRIENDLYNAME, &type); value && type == REG_SZ)
            text.friendlyName = Narrow(value->c_str());
        if (auto value = Property(set, info, SPDRP_MFG, &type); value && type == REG_SZ) text.maker = Narrow(value->c_str());
        if (auto value = Property(set, info, SPDRP_HARDWAREID, &type); value && type == REG_MULTI_SZ)
            text.hardwareIds = MultiText(value->data(), value->size());
        devices[Narrow(std::wstring(name, wcsnlen(name, kMaxText)))] = std::move(text);
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

// "0403:6001" from an id holding "VID_0403&PID_6001".
std::string UsbId(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        const std::size_t vid = id.find("VID_");
        const std::size_t pid = id.find("PID_");
        // Both marks need four characters after them. In "USB\VID_0403&PID_6001" PID_ starts at
        // 13, and 13 + 8 is just the length, 21, so the id passes.
        if (vid == std::string::npos || pid == std::string::npos || vid + 8 > id.size() || pid + 8 > id.size()) continue;
        std::string text = id.substr(vid + 4, 4) + ":" + id.substr(pid + 4, 4);
        // Hex letters go to lower case: "1A86" gives "1a86". The unsigned char keeps negative
        // values from tolower, which does not allow them.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }
    return {};
}

// Both marks must stand in the same id, not in two ids of one device.
bool HasUsbClassAcm(const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        if (id.starts_with("USB\\") && id.find("Class_02") != std::string::npos) return true;
    return false;
}

}  // namespace

std::vector<ListedPort> ListPorts() {
    // SERIALCOMM decides which ports are listed and the SetupAPI only describes them: a port it
    // does not know keeps empty texts, and a device without a SERIALCOMM entry is left out.
    const std::map<std::string, DeviceText> devices = PortDevices();
    std::vector<ListedPort> ports;
    for (const auto& [kernelName, com] : SerialComm()) {
        ListedPort port;
        port.path = com;
        port.holderKnown = false;
        port.driver = kernelName;
        if (auto device = devices.find(com); device != devices.end()) {
            port.product = device->second.friendlyName;
            port.maker = device->second.maker;
            port.hardwareIds = device->second.hardwareIds;
        }
        port.usbId = UsbId(port.hardwareIds);
        // The order matters: an ACM device whose ids also hold VID_ and PID_ would pass the
        // adapter test below. A port that fits no test keeps the kind ListedPort starts with.
        if (HasUsbClassAcm(port.hardwareIds)) port.kind = PortKind::kCdcAcm;
        else if (!port.usbId.empty()) port.kind = PortKind::kUsbAdapter;
        else if (kernelName.starts_with("\\Device\\Serial")) port.kind = PortKind::kUart;
        ports.push_back(std::move(port));
    }
    // By number, since by text COM10 would come before COM9.
    std::sort(ports.begin(), ports.end(),
              [](const ListedPort& a, const ListedPort& b) { return ComIndex(a.path) < ComIndex(b.path); });
    return ports;
}

}  // namespace platform
