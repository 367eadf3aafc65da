// The device search: the serial ports listed and bound to channels, a sync request on each,
// the units' identification replies, and the off-line start that hands the units over to
// production on their own. It also keeps the port list the window shows and the channel
// bindings the settings file gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "channels/ChannelSet.h"
#include "channels/FirmwareUpgrade.h"
#include "channels/Requests.h"

namespace kx {

// The identification match: the reply's name (from offset, up to the first byte outside
// 0x20 … 0x7F) when it begins with expected, or, with the marker rule, when the payload
// begins with "QJ". Empty when the packet is not an identification reply or does not match.
std::optional<std::string> MatchIdent(const std::uint8_t* packet, std::size_t length,
                                      const std::string& expected, std::size_t offset,
                                      bool markerRule);

// ComboBoxCOM: sorted as text, with a text line that shows one entry or a hint.
struct PortList {
    std::vector<std::string> items;
    std::string text = "请选择通讯口......";
    void Add(const std::string& name);  // keeps the items sorted
    void Clear() { items.clear(); }
};

class DeviceSearch {
  public:
    DeviceSearch(Host& host, MessageLog& log, ChannelSet& channels, Requests& requests,
                 FirmwareUpgrade& firmware)
        : host_(host), log_(log), channels_(channels), requests_(requests), firmware_(firmware) {}
    DeviceSearch(const DeviceSearch&) = delete;
    DeviceSearch& operator=(const DeviceSearch&) = delete;

    // "查找并连接设备" and the deferred start-up search.
    void BitBtnFindDevClick();
    // The deferred start-up search: the ports are listed afresh unless the settings file
    // assigned them, then the search runs.
    void StartupSearch();
    // "Start Off-Line Programming": every channel reopened and told to start on its own.
    void StartOfflineProgrm1Click();
    // A decoded reply on a channel not identified yet.
    void HandleIdentReply(const ChannelRecord& ch);
    // Whether an identification reply of a unit with other firmware starts its upgrade (when
    // a firmware file is loaded); on by default. Off, the unit is told as not found, needing
    // an upgrade, with its identification text.
    void SetUpgradeOnIdentify(bool on) { upgradeOnIdentify_ = on; }
    // The device on a channel went away: said at once (line, outcome, grey gauge), what ran
    // there is cut off, and the lost port's own list entry goes.
    void OnRequestHangup(int channel);
    // From the 10 ms tick: once a second, a lost unit whose port the settings file binds is
    // opened again when its port can be opened; its production (if it produced) goes on.
    void Tick();

    // Appends the usable ports to the list and sets its text.
    void ListSerialPorts(PortList& list);
    // Start-up without ports from the settings file: the list is filled, and the channel
    // count follows the number of ports found (4, or 8 for more than four).
    void ListPortsAtStartup();
    // Reads ConfigKxg.ini; false when it exists but cannot be read (the error box is shown).
    bool ReadSettingsFile(const std::string& path);
    // Start-up: no ports assigned, eight channels.
    void Reset();

    const PortList& Ports() const { return portList_; }
    PortList& Ports() { return portList_; }
    // True when the settings file assigned ports with DEV lines.
    bool PortsConfigured() const { return portsConfigured_; }
    // True when the settings file's [Operator] section locks the job (Locked=1).
    bool OperatorLocked() const { return operatorLocked_; }
    // True when a DEV line of the settings file bound the channel (1 … 8) to a port.
    bool BoundBySettings(int channel) const {
        return channel >= 1 && channel <= kChannels &&
               boundBySettings_[static_cast<std::size_t>(channel - 1)];
    }
    // Units identified by the last search (never below 1 once a command collected settings).
    std::uint8_t FoundCount() const { return foundCount_; }
    // Before any search the commands still address slot 1.
    void AtLeastOneSlot() {
        if (foundCount_ == 0) foundCount_ = 1;
    }
    const std::string& InfoPanelCaption() const { return infoPanel_; }
    // The channels the last search or off-line start bound to a port, in the order it visits
    // them (it stops at a port that cannot be opened).
    const std::vector<int>& BoundChannels() const { return boundChannels_; }

  private:
    void SetInfoPanel(const std::string& caption);
    // Opens the channel's port and waits 30 ms; when it cannot be opened, says so (outcome and
    // the platform's error box) and returns false.
    bool OpenPort(const ChannelRecord& ch);
    // The channels a search or an off-line start visits, each given its port: the channels
    // the settings file binds (channel i = DEVi), or else the ports listed afresh, in list
    // order. The port list shows the ports bound.
    std::vector<int> BindChannels();

    Host& host_;
    MessageLog& log_;
    ChannelSet& channels_;
    Requests& requests_;
    FirmwareUpgrade& firmware_;
    bool upgradeOnIdentify_ = true;
    PortList portList_;
    bool portsConfigured_ = false;
    bool operatorLocked_ = false;
    std::uint8_t foundCount_ = 0;
    std::string infoPanel_ = "Device = ??????";
    std::set<std::string> permissionReported_;
    // The settings file's port list as read, and the channels its DEV lines bind: the
    // off-line start binds the same ports again.
    std::vector<std::string> settingsPorts_;
    std::array<bool, kChannels> boundBySettings_{};
    // Ticks since the last try to reopen lost units.
    static constexpr int kReopenTicks = 100;
    int reopenTicks_ = 0;
    std::vector<int> boundChannels_;
};

}  // namespace kx
