// The main window TKorvexQTSxPrg: the operator's controls, the message log, the eight
// channel gauges and the two timers. The window holds no state of the job: it forwards every
// event to the core and redraws from the core's data.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QSysInfo>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/Core.h"
#include "channels/SettingsFile.h"
#include "records/RecordClock.h"
#include "records/RecordKeeper.h"
#include "records/SocketAlarm.h"
#include "system/InstanceLock.h"

class QButtonGroup;
class QToolButton;
class QLabel;
class QMenu;
class QSpinBox;
class QTableView;
class QTimer;
class HexGridModel;
class TConfigSNForm;
class TFormOfsAddr;

namespace Ui {
class TKorvexQTSxPrg;
}

namespace kx {
class QtSerialPort;
}

class TAboutForm;

// Application name, font and icon, shared by the program and its tests.
void InitKorvexApplication();

// The language of the windows made from now on: "en" (the built-in English translation of
// captions, menus and dialog texts), "zh" (the forms' own Chinese), or empty for the system
// locale (Chinese locales get Chinese, all others English). Message-log lines and the core's
// texts are never translated. False when English was asked for and no translation is built
// in; the windows then stay Chinese.
bool InstallKorvexTranslation(const QString& lang);

// A horizontal progress bar in the manner of the toolkit's sample gauge: the filled part in
// the channel's colour and the percentage in the middle, with a label at each end. It keeps
// its colours when disabled.
class TGauge : public QWidget {
    Q_OBJECT
  public:
    explicit TGauge(QWidget* parent = nullptr);

    void SetProgress(quint32 position, quint32 maximum);
    void SetForeColor(const QColor& colour);
    // The texts at the left and right ends; an empty text shows nothing.
    void SetLabels(const QString& left, const QString& right);
    // The socket alarm of the channel: a red frame and a red "check socket" on the gauge.
    void SetAlarm(bool on);
    bool Alarm() const { return alarm_; }
    quint32 Progress() const { return position_; }
    quint32 MaxValue() const { return maximum_; }
    QColor ForeColor() const { return foreColor_; }
    QString LeftLabel() const { return leftLabel_; }
    QString RightLabel() const { return rightLabel_; }
    // The whole percentage shown, 0 … 100.
    int PercentDone() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    quint32 position_ = 0;
    quint32 maximum_ = 100;
    QColor foreColor_ = Qt::blue;
    QString leftLabel_;
    QString rightLabel_;
    bool alarm_ = false;
};

// A channel's gauge labels: its number, and once its unit has reported chips of its own
// production, the channel's good and bad counts.
QString GaugeChannelLabel(const kx::ChannelRecord& channel);
QString GaugeCountsLabel(const kx::ChannelRecord& channel);

class TKorvexQTSxPrg : public QMainWindow, public kx::Host {
    Q_OBJECT
  public:
    // The message log view keeps at most this many of the latest lines.
    static constexpr int kLogViewLines = 100000;

    // args: the program's arguments after its own name (an optional project file).
    explicit TKorvexQTSxPrg(QStringList args = {}, QWidget* parent = nullptr);
    ~TKorvexQTSxPrg() override;

    kx::Core& core() { return *core_; }
    // True once the start-up sequence has run (after the first showing).
    bool StartupDone() const { return startupDone_; }
    // True when another instance held the start directory: the window said so and closed
    // without starting up.
    bool StartRefused() const { return startRefused_; }

    // ---- kx::Host ----
    void MessageBox(const std::string& text) override;
    void WarningBox(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void Beep() override;
    std::tm Now() override;
    void SleepMs(int ms) override;
    std::vector<std::string> UsableSerialPorts() override;
    std::vector<std::string> PortsWithoutPermission() override;
    bool RunChipDialog(kx::ChipSelection& selection) override;
    std::optional<std::string> AskBinaryOffset(const std::string& initialText) override;
    std::optional<std::pair<std::string, std::string>> AskReadAddress(
        const std::string& addressText, const std::string& countText) override;
    std::optional<kx::FileChoice> AskOpenFileName(const std::string& filter,
                                                  int filterIndex) override;
    std::optional<kx::FileChoice> AskSaveFileName(const std::string& filter,
                                                  int filterIndex) override;
    std::optional<kx::FileChoice> AskOpenFileNameTitled(const std::string& title,
                                                        const std::string& filter,
                                                        int filterIndex) override;
    std::optional<kx::FileChoice> AskSaveFileNameTitled(const std::string& title,
                                                        const std::string& filter,
                                                        int filterIndex) override;
    void RunConfigSNDialog() override;
    void OnLogLine(const std::string& line, int channel, std::string_view text) override;
    void Changed(kx::View what) override;
    void OnOutcome(const kx::Outcome& outcome) override;

    // SIGINT or SIGTERM: closes without the question, as an operator who said Yes.
    void CloseForQuit();

  public slots:
    void FormShow();
    void FormClose();
    void Timer1Timer();
    void Timer2Timer();

    void SpdBtnExitClick();
    void About1Click();
    // "Production": station, lot, operator and the alarm count, kept in ConfigKxg.ini.
    void Production1Click();
    void DevButtonClick();
    void AutoSpdBtnClick();
    void BitBtnFindDevClick();
    void ChkBoxAutoClick();
    void CheckBoxCtrlClick();
    void CheckBoxSNClick();
    void ChkBoxSNDPClick();
    void ButtonCfgSNClick();
    void ClearInformation1Click();
    void CopytoCli1Click();

    void FileOpenBtnClick();
    void SpdBtnLoadMoreClick();
    void FileSaveBtnClick();
    void SavetoProjectFile1Click();
    void SpdBtnLdPrjClick();
    void SpdBtnDownLoadClick();
    void SpdBtnBlankChkClick();
    void SpdBtnEraseClick();
    void SpdBtnProgClick();
    void SpdBtnVerifyClick();
    void ReadChipCheckSum1Click();
    void ReadRV32xxChipID1Click();
    void ReadChipMemory1Click();
    void DoFirmwarePpgrade1Click();
    void StartOfflineProgrm1Click();
    void ReadAddress1Click();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Key preview: sees every key pressed in this window before the focused control does.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // While chips are in the works, asks whether to close (Yes/No, No the default). True
    // when the window may close.
    bool ConfirmClose();
    void FormKeyPress(int key);
    void SetUpGrid(QTableView* view, HexGridModel* model, int firstColumnWidth);
    void ConnectCommands();
    // Every settings control writes its state into the core's Controls as it changes.
    void BindSettingsControls();
    // Operator mode (the settings file locks the job, and a project was named at start):
    // every control that would change the job is disabled, and the caption says so.
    void ApplyOperatorMode();
    void RenderJob();
    void RenderMainGrid();
    void RenderEepGrid();
    std::optional<kx::FileChoice> AskFileName(bool save, const std::string& title,
                                              const std::string& filter, int filterIndex);
    void RenderGauges();
    // Logs the socket alarms raised since the last line.
    void TellAlarms();
    void RenderLayout();
    void RenderPortList();
    void RenderStatusBar();
    void RenderInfoPanel();
    void RenderLog();
    void RenderAll();
    // Everything a project load replaces: chip fields, settings controls, grids, status bar.
    void RenderProject();
    // The log view follows its end while it is at its end; scrolled up, it stays where the
    // operator reads and LogNewLines tells of lines below.
    void FollowLogEnd();
    void ShowLogNewLines();

    std::unique_ptr<Ui::TKorvexQTSxPrg> ui;
    QStringList args_;
    // SPComm1 … SPComm8, children of the window; the core only keeps pointers to them.
    std::array<kx::QtSerialPort*, kx::kChannels> SPComm{};
    std::array<TGauge*, kx::kChannels> gauges_{};
    std::unique_ptr<kx::Core> core_;

    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    std::array<QLabel*, 4> statusPanels_{};
    QMenu* PopupMenu2 = nullptr;
    QMenu* PopupMenuEEP = nullptr;
    QButtonGroup* RadioGpVoltItems = nullptr;
    QButtonGroup* RadioGroupBitFItems = nullptr;
    QButtonGroup* RadioGrpRSTItems = nullptr;
    HexGridModel* hexModel_ = nullptr;
    HexGridModel* eepModel_ = nullptr;
    TAboutForm* AboutForm = nullptr;
    TFormOfsAddr* FormOfsAddr = nullptr;
    TConfigSNForm* ConfigSNForm = nullptr;

    int memoLines_ = 0;  // lines shown in InfoMemo
    // "▼ new lines" over the log's lower right corner, shown while lines arrive below a view
    // that is scrolled up.
    QToolButton* LogNewLines = nullptr;
    bool followLog_ = true;
    bool appendingLog_ = false;  // the view's own scrolling while a line goes in
    bool shown_ = false;
    bool startupDone_ = false;
    bool closed_ = false;
    bool closeConfirmed_ = false;
    bool startRefused_ = false;
    // The start directory's lock, from the start-up until the window has closed.
    std::unique_ptr<kx::system::InstanceLock> instanceLock_;
    // The production record: Log/records-YYYY-MM-DD.csv in the start directory, from the
    // start-up on.
    kx::records::SystemRecordClock recordClock_;
    // Where, which lot and who: every record line names them.
    // N NG chips in a row on a channel: its gauge shows "check socket" until a good chip.
    kx::records::SocketAlarm alarm_;
    std::vector<int> pendingAlarms_;  // channels raised, logged after the chip's own line
    kx::records::StationInfo station_{QSysInfo::machineHostName().toStdString(), {}, {}};
    // The [Operator] section of the start directory's settings file, read at the start-up.
    kx::OperatorSettings operatorSettings_;
    std::string settingsPath_;
    void ApplyOperatorSettings();
    std::unique_ptr<kx::records::RecordKeeper> record_;
    // Set while the controls are redrawn from the core, so that they do not write back.
    bool rendering_ = false;
    // The key press that last ran a command, until the window sees its release or the next
    // press: the same event reaching a parent after a box closed is not a new press.
    const QEvent* keyInHand_ = nullptr;
};

// A file dialog filter in the toolkit's form ("Name|*.a;*.b|Name2|*.c") as Qt name filters,
// one per pair, each name followed by its patterns in the usual spellings of their case.
QStringList QtNameFilters(const std::string& filter);
