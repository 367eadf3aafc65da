#include "gui/MainWindow.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QSysInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "gui/About.h"
#include "gui/ChipSelectDialog.h"
#include "gui/FixedDataDialog.h"
#include "gui/HexGridModel.h"
#include "gui/OffsetDialog.h"
#include "gui/ProductionDialog.h"
#include "gui/ReadAddressDialog.h"
#include "gui/SettingsFields.h"
#include "host/BoxEnglish.h"
#include "job/SettingsControls.h"
#include "platform/PortListing.h"
#include "platform/QtSerialPort.h"
#include "system/Files.h"
#include "system/LocalTime.h"
#include "ui_MainWindow.h"

namespace {

// The client area below the menu bar: toolbar, page control and status bar.
constexpr int kClientWidth = 805;
constexpr int kClientHeight = 575;

constexpr int kGridColumns = 18;
constexpr int kGridByteColumnWidth = 25;
constexpr int kGridTextColumnWidth = 130;

constexpr std::array<int, 4> kStatusPanelWidths = {130, 130, 400, 120};
constexpr std::size_t kStatusFilePanel = 2;  // the path of the object file loaded

}  // namespace

void InitKorvexApplication() {
    QApplication::setApplicationName(QStringLiteral("Korvex200QTS"));
    // Chinese captions and messages must use the simplified-Chinese glyph forms.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(9);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(TAboutForm::ProgramPicture()));
}

namespace {

// The English translation in use (InstallKorvexTranslation), or none.
QTranslator* g_english = nullptr;

// A box text as the window shows it: the core's Chinese texts keep their words, and in the
// English window their meaning follows in brackets.
QString BoxText(const std::string& text) {
    const std::string_view english = g_english != nullptr ? kx::BoxEnglish(text) : "";
    QString shown = QString::fromStdString(text);
    if (!english.empty())
        shown += QStringLiteral("\n[") + QString::fromUtf8(english.data(), english.size()) +
                 QLatin1Char(']');
    return shown;
}

}  // namespace

bool InstallKorvexTranslation(const QString& lang) {
    QTranslator*& english = g_english;
    if (english != nullptr) {
        QCoreApplication::removeTranslator(english);
        delete english;
        english = nullptr;
    }
    const bool wantEnglish = lang == QStringLiteral("en") ||
                             (lang.isEmpty() && QLocale::system().language() != QLocale::Chinese);
    if (!wantEnglish) return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/korvex200qts_en.qm"))) return false;
    english = translator.release();
    QCoreApplication::installTranslator(english);
    return true;
}

// ---------------------------------------------------------------------------------------
// TGauge

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
}

void TGauge::SetProgress(quint32 position, quint32 maximum) {
    if (position == position_ && maximum == maximum_) return;
    position_ = position;
    maximum_ = maximum;
    update();
}

void TGauge::SetForeColor(const QColor& colour) {
    if (colour == foreColor_) return;
    foreColor_ = colour;
    update();
}

void TGauge::SetLabels(const QString& left, const QString& right) {
    if (left == leftLabel_ && right == rightLabel_) return;
    leftLabel_ = left;
    rightLabel_ = right;
    update();
}

void TGauge::SetAlarm(bool on) {
    if (on == alarm_) return;
    alarm_ = on;
    update();
}

int TGauge::PercentDone() const {
    if (maximum_ == 0) return 0;
    if (position_ >= maximum_) return 100;
    return static_cast<int>(quint64{position_} * 100 / maximum_);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qDrawShadePanel(&p, rect(), palette(), true, 1);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(inner, palette().color(QPalette::Disabled, QPalette::Base));

    int filled = 0;
    if (maximum_ > 0) {
        const quint64 pos = std::min(position_, maximum_);
        filled = static_cast<int>(pos * static_cast<quint64>(inner.width()) / maximum_);
    }
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    p.fillRect(bar, foreColor_);

    // The texts read black on the empty part and white on the filled part.
    const QString percent = QStringLiteral("%1%").arg(PercentDone());
    const QRect labels = inner.adjusted(4, 0, -4, 0);
    const auto drawTexts = [&](const QRect& clip, const QColor& pen) {
        p.setClipRect(clip);
        p.setPen(pen);
        p.drawText(inner, Qt::AlignCenter, percent);
        p.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, leftLabel_);
        p.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, rightLabel_);
    };
    drawTexts(inner.adjusted(filled, 0, 0, 0), Qt::black);
    drawTexts(bar, Qt::white);

    if (alarm_) {
        // Red frame and a red mark between the percentage and the counts, on white so that it
        // reads on any bar.
        p.setClipping(false);
        p.setPen(QPen(Qt::red, 2));
        p.drawRect(inner.adjusted(1, 1, -1, -1));
        const QString mark = QStringLiteral("check socket");
        QFont bold = font();
        bold.setBold(true);
        p.setFont(bold);
        const int width = p.fontMetrics().horizontalAdvance(mark) + 8;
        const QRect box(inner.center().x() + inner.width() / 8, inner.top() + 2, width,
                        inner.height() - 4);
        p.fillRect(box, Qt::white);
        p.drawText(box, Qt::AlignCenter, mark);
    }
}

QString GaugeChannelLabel(const kx::ChannelRecord& channel) {
    return QStringLiteral("Channel %1").arg(channel.Number());
}

QString GaugeCountsLabel(const kx::ChannelRecord& channel) {
    // The counts come only from the unit's off-line reports; a channel that has not
    // reported a chip shows none.
    const QString counts =
        channel.OkCount() == 0 && channel.NgCount() == 0
            ? QString()
            : QStringLiteral("OK=%1, NG=%2").arg(channel.OkCount()).arg(channel.NgCount());
    // A grey gauge: the unit went away; its last counts stay beside the word.
    if (channel.gauge().colour == kx::GaugeColour::Grey)
        return counts.isEmpty() ? QStringLiteral("unit lost")
                                : QStringLiteral("unit lost, ") + counts;
    return counts;
}

// ---------------------------------------------------------------------------------------
// TKorvexQTSxPrg

TKorvexQTSxPrg::TKorvexQTSxPrg(QStringList args, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TKorvexQTSxPrg>()), args_(std::move(args)) {
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // Fixed size; the menu bar sits above the client area, as on the original form.
    setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    const struct {
        QToolButton* button;
        QStyle::StandardPixmap icon;
    } toolButtons[] = {
        {ui->SpdBtnExit, QStyle::SP_DialogCloseButton},
        {ui->SpdBtnOpen, QStyle::SP_DialogOpenButton},
        {ui->SpdBtnLoadMore, QStyle::SP_FileDialogNewFolder},
        {ui->SpdBtnDownLoad, QStyle::SP_ArrowDown},
        {ui->AutoSpdBtn, QStyle::SP_MediaPlay},
        {ui->SpdBtnBlankChk, QStyle::SP_FileDialogContentsView},
        {ui->SpdBtnErase, QStyle::SP_TrashIcon},
        {ui->SpdBtnProg, QStyle::SP_DialogSaveButton},
        {ui->SpdBtnVerify, QStyle::SP_DialogApplyButton},
        {ui->SpdBtnLdPrj, QStyle::SP_DirOpenIcon},
        {ui->SpdBtnWrtCfg, QStyle::SP_DriveHDIcon},
    };
    for (const auto& b : toolButtons) b.button->setIcon(style()->standardIcon(b.icon));

    // The message log: blue text in a serif CJK face (the "宋体" of the original).
    QFont memoFont(QStringLiteral("Noto Serif CJK SC"));
    memoFont.setPixelSize(12);
    ui->InfoMemo->setFont(memoFont);
    QPalette memoPalette = ui->InfoMemo->palette();
    memoPalette.setColor(QPalette::Text, Qt::blue);
    ui->InfoMemo->setPalette(memoPalette);
    // A week of production is millions of lines: the view keeps the latest ones (which also
    // turns off the document's undo history, another copy of every line); the run log file
    // holds them all.
    ui->InfoMemo->setMaximumBlockCount(kLogViewLines);
    ui->InfoMemo->setToolTip(
        QStringLiteral("Shows the last 100,000 lines; older lines are in the run log file "
                       "in the Log folder. \"Copy Information\" copies the selection shown."));

    LogNewLines = new QToolButton(ui->InfoMemo);
    LogNewLines->setObjectName(QStringLiteral("LogNewLines"));
    LogNewLines->setText(QStringLiteral("▼ new lines"));
    LogNewLines->setToolTip(
        QStringLiteral("New lines below. Click, press End in the log or scroll to the end to "
                       "follow the log again."));
    LogNewLines->setCursor(Qt::PointingHandCursor);
    LogNewLines->hide();
    connect(LogNewLines, &QToolButton::clicked, this, &TKorvexQTSxPrg::FollowLogEnd);
    // Wherever the operator scrolls decides: at the end the view follows again.
    connect(ui->InfoMemo->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (appendingLog_) return;
        followLog_ = value >= ui->InfoMemo->verticalScrollBar()->maximum();
        if (followLog_) LogNewLines->hide();
    });

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    QAction* clear = PopupMenu2->addAction(QStringLiteral("Clear Information"));
    clear->setObjectName(QStringLiteral("ClearInformation1"));
    QAction* copy = PopupMenu2->addAction(QStringLiteral("Copy Information"));
    copy->setObjectName(QStringLiteral("CopytoCli1"));
    connect(clear, &QAction::triggered, this, &TKorvexQTSxPrg::ClearInformation1Click);
    connect(copy, &QAction::triggered, this, &TKorvexQTSxPrg::CopytoCli1Click);
    connect(ui->InfoMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu2->popup(ui->InfoMemo->viewport()->mapToGlobal(at));
    });

    // The EEP grid's pop-up menu has one entry without an action.
    PopupMenuEEP = new QMenu(this);
    PopupMenuEEP->setObjectName(QStringLiteral("PopupMenuEEP"));
    PopupMenuEEP->addAction(QStringLiteral("Load File"))
        ->setObjectName(QStringLiteral("LoadFile1"));
    ui->EEPDataView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->EEPDataView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuEEP->popup(ui->EEPDataView->viewport()->mapToGlobal(at));
    });

    // Tabs as low as the original's, so that the "Chip Setting" page holds the last gauge
    // (top 450, 18 high).
    ui->ViewPageCtrl->setStyleSheet(
        QStringLiteral("#ViewPageCtrl > QTabBar::tab { height: 20px; }"));

    ui->ViewPageCtrl->setTabVisible(ui->ViewPageCtrl->indexOf(ui->TabSheetEEP), false);

    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(ui->StatusBar1);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panel->setFixedWidth(kStatusPanelWidths[static_cast<std::size_t>(i)]);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);  // a path is shown as it is spelled
        ui->StatusBar1->addWidget(panel);
        statusPanels_[static_cast<std::size_t>(i)] = panel;
    }

    // Radio groups answer with the index of their checked item, as the toolkit's do.
    const auto makeGroup = [this](const char* name, std::initializer_list<QAbstractButton*> items) {
        auto* group = new QButtonGroup(this);
        group->setObjectName(QString::fromLatin1(name));
        int id = 0;
        for (QAbstractButton* item : items) group->addButton(item, id++);
        return group;
    };
    RadioGpVoltItems = makeGroup("RadioGpVoltItems", {ui->RadioGpVolt0, ui->RadioGpVolt1});
    RadioGroupBitFItems =
        makeGroup("RadioGroupBitFItems", {ui->RadioGroupBitF0, ui->RadioGroupBitF1});
    RadioGrpRSTItems =
        makeGroup("RadioGrpRSTItems", {ui->RadioGrpRST0, ui->RadioGrpRST1, ui->RadioGrpRST2});

    // The settings fields take the ranges and typing limits kxcli's --set checks against.
    ApplyControlRanges(*this);

    gauges_ = {ui->Gauge1, ui->Gauge2, ui->Gauge3, ui->Gauge4,
               ui->Gauge5, ui->Gauge6, ui->Gauge7, ui->Gauge8};

    std::array<kx::SerialPort*, kx::kChannels> ports{};
    for (int i = 0; i < kx::kChannels; ++i) {
        auto* port = new kx::QtSerialPort(i + 1, this);
        port->setObjectName(QStringLiteral("SPComm%1").arg(i + 1));
        SPComm[static_cast<std::size_t>(i)] = port;
        ports[static_cast<std::size_t>(i)] = port;
    }
    core_ = std::make_unique<kx::Core>(*this, ports);
    for (kx::QtSerialPort* port : SPComm) port->SetSink(core_.get());

    hexModel_ = new HexGridModel(core_->Image().MainGrid(), core_->Image().Target(), this);
    eepModel_ = new HexGridModel(core_->Image().EepGrid(), core_->Image().Eep(), this);
    SetUpGrid(ui->HexViewer, hexModel_, 70);
    SetUpGrid(ui->EEPDataView, eepModel_, 73);

    AboutForm = new TAboutForm(this);
    FormOfsAddr = new TFormOfsAddr(this);
    ConfigSNForm = new TConfigSNForm(*core_, this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TKorvexQTSxPrg::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);
    connect(Timer2, &QTimer::timeout, this, &TKorvexQTSxPrg::Timer2Timer);

    ConnectCommands();
    BindSettingsControls();
    RenderJob();
    RenderPortList();
    RenderStatusBar();
    RenderInfoPanel();

    qApp->installEventFilter(this);
    Timer1->start();
}

TKorvexQTSxPrg::~TKorvexQTSxPrg() {
    qApp->removeEventFilter(this);
    Timer1->stop();
    Timer2->stop();
    // The ports outlive the core (they are children of the window): no event may reach it
    // once it is gone.
    for (kx::QtSerialPort* port : SPComm) port->SetSink(nullptr);
    core_.reset();
}

void TKorvexQTSxPrg::SetUpGrid(QTableView* view, HexGridModel* model, int firstColumnWidth) {
    view->setModel(model);
    // The grid's small face lets the address and the text column show whole in their
    // widths, as on the original form.
    QFont small = view->font();
    small.setPixelSize(11);
    view->setFont(small);
    view->horizontalHeader()->setFont(small);
    view->setTextElideMode(Qt::ElideNone);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    // Rows of one height, so that thousands of rows scroll without measuring each.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(10);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->setColumnWidth(0, firstColumnWidth);
    for (int column = 1; column <= 16; ++column) view->setColumnWidth(column, kGridByteColumnWidth);
    view->setColumnWidth(kGridColumns - 1, kGridTextColumnWidth);
}

void TKorvexQTSxPrg::ConnectCommands() {
    const struct {
        QToolButton* button;
        void (TKorvexQTSxPrg::*handler)();
    } buttons[] = {
        {ui->SpdBtnExit, &TKorvexQTSxPrg::SpdBtnExitClick},
        {ui->SpdBtnOpen, &TKorvexQTSxPrg::FileOpenBtnClick},
        {ui->SpdBtnLoadMore, &TKorvexQTSxPrg::SpdBtnLoadMoreClick},
        {ui->SpdBtnDownLoad, &TKorvexQTSxPrg::SpdBtnDownLoadClick},
        {ui->AutoSpdBtn, &TKorvexQTSxPrg::AutoSpdBtnClick},
        {ui->SpdBtnBlankChk, &TKorvexQTSxPrg::SpdBtnBlankChkClick},
        {ui->SpdBtnErase, &TKorvexQTSxPrg::SpdBtnEraseClick},
        {ui->SpdBtnProg, &TKorvexQTSxPrg::SpdBtnProgClick},
        {ui->SpdBtnVerify, &TKorvexQTSxPrg::SpdBtnVerifyClick},
        {ui->SpdBtnLdPrj, &TKorvexQTSxPrg::SpdBtnLdPrjClick},
    };
    for (const auto& b : buttons) connect(b.button, &QToolButton::clicked, this, b.handler);

    const struct {
        QAction* action;
        void (TKorvexQTSxPrg::*handler)();
    } actions[] = {
        {ui->LoadObjectFile1, &TKorvexQTSxPrg::FileOpenBtnClick},
        {ui->SaveMemorytoFile1, &TKorvexQTSxPrg::FileSaveBtnClick},
        {ui->SavetoProjectFile1, &TKorvexQTSxPrg::SavetoProjectFile1Click},
        {ui->LoadFromProjectFile1, &TKorvexQTSxPrg::SpdBtnLdPrjClick},
        {ui->Exit1, &TKorvexQTSxPrg::SpdBtnExitClick},
        {ui->Download1, &TKorvexQTSxPrg::SpdBtnDownLoadClick},
        {ui->AutoProgram1, &TKorvexQTSxPrg::AutoSpdBtnClick},
        {ui->BlankCheck1, &TKorvexQTSxPrg::SpdBtnBlankChkClick},
        {ui->EraseChip1, &TKorvexQTSxPrg::SpdBtnEraseClick},
        {ui->Programming1, &TKorvexQTSxPrg::SpdBtnProgClick},
        {ui->Verification1, &TKorvexQTSxPrg::SpdBtnVerifyClick},
        {ui->ReadChipCheckSum1, &TKorvexQTSxPrg::ReadChipCheckSum1Click},
        {ui->ReadRV32xxChipID1, &TKorvexQTSxPrg::ReadRV32xxChipID1Click},
        {ui->ReadChipMemory1, &TKorvexQTSxPrg::ReadChipMemory1Click},
        {ui->DoFirmwarePpgrade1, &TKorvexQTSxPrg::DoFirmwarePpgrade1Click},
        {ui->StartOfflineProgrm1, &TKorvexQTSxPrg::StartOfflineProgrm1Click},
        {ui->ReadAddress1, &TKorvexQTSxPrg::ReadAddress1Click},
        {ui->About1, &TKorvexQTSxPrg::About1Click},
    };
    for (const auto& a : actions) connect(a.action, &QAction::triggered, this, a.handler);
    QAction* production = new QAction(QStringLiteral("&Production"), this);
    production->setObjectName(QStringLiteral("Production1"));
    menuBar()->insertAction(ui->Help1->menuAction(), production);
    connect(production, &QAction::triggered, this, &TKorvexQTSxPrg::Production1Click);

    connect(ui->BitBtnFindDev, &QPushButton::clicked, this, &TKorvexQTSxPrg::BitBtnFindDevClick);
    connect(ui->DevButton, &QPushButton::clicked, this, &TKorvexQTSxPrg::DevButtonClick);
    connect(ui->ButtonCfgSN, &QPushButton::clicked, this, &TKorvexQTSxPrg::ButtonCfgSNClick);

    // The hidden entries keep their keys: an action that is not visible has no shortcut in
    // Qt, so the keys get shortcuts of their own.
    const struct {
        QAction* action;
        void (TKorvexQTSxPrg::*handler)();
    } hidden[] = {
        {ui->ReadRV32xxChipID1, &TKorvexQTSxPrg::ReadRV32xxChipID1Click},
        {ui->ReadChipMemory1, &TKorvexQTSxPrg::ReadChipMemory1Click},
    };
    for (const auto& h : hidden) {
        auto* shortcut = new QShortcut(h.action->shortcut(), this);
        shortcut->setObjectName(h.action->objectName() + QStringLiteral("Key"));
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, h.handler);
    }
}

void TKorvexQTSxPrg::BindSettingsControls() {
    kx::SettingsControls& c = core_->Job().Controls();
    // A check box's click handler also runs when its state is set by the program.
    const struct {
        QCheckBox* box;
        bool kx::SettingsControls::*field;
        void (TKorvexQTSxPrg::*click)();
    } checks[] = {
        {ui->ChkBoxBlkEr, &kx::SettingsControls::ChkBoxBlkEr, nullptr},
        {ui->ChkBoxFICE, &kx::SettingsControls::ChkBoxFICE, nullptr},
        {ui->CheckBoxCtrl, &kx::SettingsControls::CheckBoxCtrl, &TKorvexQTSxPrg::CheckBoxCtrlClick},
        {ui->ChkBoxAuto, &kx::SettingsControls::ChkBoxAuto, &TKorvexQTSxPrg::ChkBoxAutoClick},
        {ui->ChkBoxRunSHT, &kx::SettingsControls::ChkBoxRunSHT, nullptr},
        {ui->ChkBoxVDD, &kx::SettingsControls::ChkBoxVDD, nullptr},
        {ui->CheckBoxRun, &kx::SettingsControls::CheckBoxRun, nullptr},
        {ui->CheckBoxSN, &kx::SettingsControls::CheckBoxSN, &TKorvexQTSxPrg::CheckBoxSNClick},
        {ui->SNOrderChk, &kx::SettingsControls::SNOrderChk, nullptr},
        {ui->ChkBoxPCSN, &kx::SettingsControls::ChkBoxPCSN, nullptr},
        {ui->ChkBoxSNDP, &kx::SettingsControls::ChkBoxSNDP, &TKorvexQTSxPrg::ChkBoxSNDPClick},
    };
    for (const auto& b : checks) {
        connect(b.box, &QCheckBox::toggled, this, [this, &c, b](bool on) {
            if (rendering_) return;
            c.*b.field = on;
            if (b.click != nullptr) (this->*b.click)();
        });
    }

    const struct {
        QButtonGroup* group;
        int kx::SettingsControls::*field;
    } radios[] = {
        {RadioGpVoltItems, &kx::SettingsControls::RadioGpVolt},
        {RadioGroupBitFItems, &kx::SettingsControls::RadioGroupBitF},
        {RadioGrpRSTItems, &kx::SettingsControls::RadioGrpRST},
    };
    for (const auto& r : radios) {
        connect(r.group, &QButtonGroup::idToggled, this, [this, &c, r](int id, bool on) {
            if (!rendering_ && on) c.*r.field = id;
        });
    }

    // Spin fields hand over their text as typed; the collector reads it.
    const struct {
        QSpinBox* spin;
        kx::SpinField kx::SettingsControls::*field;
    } spins[] = {
        {ui->SpinEditNum, &kx::SettingsControls::SpinEditNum},
        {ui->SpinEditIn, &kx::SettingsControls::SpinEditIn},
        {ui->SpinEditOut, &kx::SettingsControls::SpinEditOut},
        {ui->SpinEditRTM, &kx::SettingsControls::SpinEditRTM},
        {ui->SpinEditVddTim, &kx::SettingsControls::SpinEditVddTim},
        {ui->SpinEditPwDnTim, &kx::SettingsControls::SpinEditPwDnTim},
    };
    for (const auto& f : spins) {
        connect(f.spin, &QSpinBox::textChanged, this, [this, &c, f](const QString& text) {
            if (!rendering_) (c.*f.field).text = text.trimmed().toStdString();
        });
    }

    const struct {
        QLineEdit* edit;
        std::string kx::SettingsControls::*field;
    } edits[] = {
        {ui->SNEdit1, &kx::SettingsControls::SNEdit1},
        {ui->GainEdit, &kx::SettingsControls::GainEdit},
        {ui->AddrEdit, &kx::SettingsControls::AddrEdit},
    };
    for (const auto& e : edits) {
        connect(e.edit, &QLineEdit::textChanged, this, [this, &c, e](const QString& text) {
            if (!rendering_) c.*e.field = text.toStdString();
        });
    }
}

void TKorvexQTSxPrg::ApplyOperatorMode() {
    // What changes the job: the chip, the object files, the settings pages, saving, the read
    // address, the fixed data (on the serial-number page), and reading the chip's memory,
    // which replaces the image. The search, the operations, the off-line start and the log
    // stay with the operator; the settings pages can still be looked at.
    for (QAction* action : {ui->LoadObjectFile1, ui->SaveMemorytoFile1, ui->SavetoProjectFile1,
                            ui->LoadFromProjectFile1, ui->ReadChipMemory1, ui->ReadAddress1})
        action->setEnabled(false);
    for (QAction* action : PopupMenuEEP->actions()) action->setEnabled(false);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ui->SpdBtnOpen, ui->SpdBtnLoadMore, ui->SpdBtnLdPrj, ui->GroupBoxChip,
             ui->TabSheetCount, ui->TabSheetSignal, ui->TabSheetSN})
        widget->setEnabled(false);
    // The hidden entry's own key.
    if (auto* key =
            findChild<QShortcut*>(ui->ReadChipMemory1->objectName() + QStringLiteral("Key")))
        key->setEnabled(false);
    setWindowTitle(windowTitle() + QStringLiteral(" (locked)"));
}

// ---- kx::Host ----

void TKorvexQTSxPrg::MessageBox(const std::string& text) {
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(), BoxText(text),
                    QMessageBox::Ok, this);
    box.exec();
}

void TKorvexQTSxPrg::WarningBox(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), BoxText(text),
                    QMessageBox::Ok, this);
    box.exec();
}

void TKorvexQTSxPrg::ErrorBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), BoxText(text),
                    QMessageBox::Ok, this);
    box.exec();
}

void TKorvexQTSxPrg::Beep() { QApplication::beep(); }

std::tm TKorvexQTSxPrg::Now() { return kx::sys::LocalNow(); }

void TKorvexQTSxPrg::SleepMs(int ms) {
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

std::vector<std::string> TKorvexQTSxPrg::UsableSerialPorts() { return kx::UsableSerialPorts(); }

std::vector<std::string> TKorvexQTSxPrg::PortsWithoutPermission() {
    return kx::SerialPortsWithoutPermission();
}

void TKorvexQTSxPrg::OnLogLine(const std::string& line, int, std::string_view) {
    // Appended through a cursor of its own, so that the operator's selection stays put.
    // The view moves by itself as the line goes in (and as the oldest line leaves); that is
    // no scrolling of the operator's.
    appendingLog_ = true;
    QTextCursor cursor(ui->InfoMemo->document());
    cursor.movePosition(QTextCursor::End);
    if (memoLines_ > 0) cursor.insertBlock();
    cursor.insertText(QString::fromStdString(line));
    // Only "is the view empty" matters here; the count stops where the view stops.
    if (memoLines_ < kLogViewLines) ++memoLines_;
    QScrollBar* bar = ui->InfoMemo->verticalScrollBar();
    if (followLog_) bar->setValue(bar->maximum());
    appendingLog_ = false;
    if (!followLog_) ShowLogNewLines();
    // Last: a record error line appended here moves the log's lines, line among them.
    if (record_) record_->AfterLogLine();
    TellAlarms();
}

void TKorvexQTSxPrg::TellAlarms() {
    if (pendingAlarms_.empty()) return;
    // Taken first: logging them comes back here.
    const std::vector<int> channels = std::move(pendingAlarms_);
    pendingAlarms_.clear();
    for (const int channel : channels)
        core_->Log().LogChannelLine(channel, kx::records::SocketAlarmText(alarm_.NgInRow(channel)));
}

void TKorvexQTSxPrg::OnOutcome(const kx::Outcome& outcome) {
    // On the disk before the outcome's log line is shown.
    if (record_) record_->OnOutcome(outcome);
    const kx::records::SocketAlarm::Change change = alarm_.OnOutcome(outcome);
    if (change == kx::records::SocketAlarm::Change::None) return;
    if (change == kx::records::SocketAlarm::Change::Raised)
        pendingAlarms_.push_back(alarm_.LastChannel());
    RenderGauges();
}

void TKorvexQTSxPrg::Changed(kx::View what) {
    switch (what) {
        case kx::View::Gauges:
            RenderGauges();
            break;
        case kx::View::InfoPanel:
            RenderInfoPanel();
            break;
        case kx::View::PortList:
            RenderPortList();
            break;
        case kx::View::StatusBar:
            RenderStatusBar();
            break;
        case kx::View::Log:
            RenderLog();
            break;
        case kx::View::Layout:
            RenderLayout();
            break;
        case kx::View::ChipPage:
            ui->ViewPageCtrl->setCurrentWidget(ui->ChipSett);
            break;
        case kx::View::ToolbarFocus:
            ui->PanelBtns->setFocus();
            break;
        case kx::View::MainGrid:
            RenderMainGrid();
            break;
        case kx::View::EepGrid:
            RenderEepGrid();
            break;
        case kx::View::Job:
            RenderJob();
            break;
    }
}

// ---- modal questions ----

bool TKorvexQTSxPrg::RunChipDialog(kx::ChipSelection& selection) {
    TChipSelectForm ChipSelectForm(this);
    return ChipSelectForm.Run(selection);
}

std::optional<std::string> TKorvexQTSxPrg::AskBinaryOffset(const std::string& initialText) {
    const auto answer = FormOfsAddr->Ask(QString::fromStdString(initialText));
    if (!answer) return std::nullopt;
    return answer->toStdString();
}

std::optional<std::pair<std::string, std::string>> TKorvexQTSxPrg::AskReadAddress(
    const std::string& addressText, const std::string& countText) {
    TSetAddressForm SetAddressForm(this);
    const auto answer =
        SetAddressForm.Ask(QString::fromStdString(addressText), QString::fromStdString(countText));
    if (!answer) return std::nullopt;
    return std::pair{answer->first.toStdString(), answer->second.toStdString()};
}

std::optional<kx::FileChoice> TKorvexQTSxPrg::AskOpenFileName(const std::string& filter,
                                                              int filterIndex) {
    return AskFileName(false, {}, filter, filterIndex);
}

std::optional<kx::FileChoice> TKorvexQTSxPrg::AskSaveFileName(const std::string& filter,
                                                              int filterIndex) {
    return AskFileName(true, {}, filter, filterIndex);
}

std::optional<kx::FileChoice> TKorvexQTSxPrg::AskOpenFileNameTitled(const std::string& title,
                                                                    const std::string& filter,
                                                                    int filterIndex) {
    return AskFileName(false, title, filter, filterIndex);
}

std::optional<kx::FileChoice> TKorvexQTSxPrg::AskSaveFileNameTitled(const std::string& title,
                                                                    const std::string& filter,
                                                                    int filterIndex) {
    return AskFileName(true, title, filter, filterIndex);
}

void TKorvexQTSxPrg::RunConfigSNDialog() {
    ConfigSNForm->exec();
    // OK has written the data into the image.
    RenderMainGrid();
    RenderEepGrid();
}

namespace {

// The extension of a filter's first pattern, when it names one ("*.HEX" gives "HEX").
QString SuffixOf(const QString& nameFilter) {
    const qsizetype open = nameFilter.lastIndexOf(QLatin1Char('('));
    const QString first = nameFilter.mid(open + 1).section(QLatin1Char(' '), 0, 0);
    if (!first.startsWith(QStringLiteral("*.")) || first.mid(2).contains(QLatin1Char('*')) ||
        first.mid(2).contains(QLatin1Char('?')))
        return {};
    return first.mid(2).remove(QLatin1Char(')'));
}

}  // namespace

std::optional<kx::FileChoice> TKorvexQTSxPrg::AskFileName(bool save, const std::string& title,
                                                          const std::string& filter,
                                                          int filterIndex) {
    const QStringList filters = QtNameFilters(filter);
    QFileDialog dialog(this);
    dialog.setObjectName(save ? QStringLiteral("SaveDialog1") : QStringLiteral("OpenDialog1"));
    if (!title.empty()) dialog.setWindowTitle(QString::fromStdString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDirectory(QDir::currentPath());
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    QString path = files.front();
    // A name saved without an extension gets the one of the chosen filter.
    if (save && QFileInfo(path).suffix().isEmpty()) {
        const QString suffix = SuffixOf(dialog.selectedNameFilter());
        if (!suffix.isEmpty()) path += QLatin1Char('.') + suffix;
    }
    kx::FileChoice choice;
    choice.path = QDir::toNativeSeparators(path).toStdString();
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    choice.filterIndex = chosen >= 0 ? static_cast<int>(chosen) + 1 : 1;
    return choice;
}

QStringList QtNameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        // The name's own "(…)" list gives way to the patterns, which Qt reads from the last
        // parentheses of a filter.
        if (name.endsWith(QLatin1Char(')'))) {
            const qsizetype open = name.lastIndexOf(QLatin1Char('('));
            if (open > 0) name = name.left(open).trimmed();
        }
        const QString patternText = i + 1 < parts.size() ? parts[i + 1] : QStringLiteral("*");
        QStringList patterns;
        for (const QString& raw : patternText.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString p = raw.trimmed();
            if (p.isEmpty()) continue;
            // File names on this system are case-sensitive; the patterns were not.
            for (const QString& variant : {p, p.toLower(), p.toUpper()})
                if (!patterns.contains(variant)) patterns << variant;
        }
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        if (name.isEmpty()) name = patterns.front();
        result << name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

// ---- rendering the core's data ----

void TKorvexQTSxPrg::RenderGauges() {
    for (int i = 0; i < kx::kChannels; ++i) {
        const kx::Gauge& g = core_->Channel(i + 1).gauge();
        TGauge* gauge = gauges_[static_cast<std::size_t>(i)];
        // Until start-up has chosen the layout (top 0), the gauges keep their form positions.
        if (g.top > 0) gauge->move(gauge->x(), g.top);
        gauge->setVisible(g.visible);
        gauge->SetProgress(g.position, g.maximum);
        gauge->SetForeColor(g.colour == kx::GaugeColour::Red    ? QColor(Qt::red)
                            : g.colour == kx::GaugeColour::Grey ? QColor(Qt::gray)
                                                                : QColor(Qt::blue));
        const kx::ChannelRecord& channel = core_->Channel(i + 1);
        gauge->SetLabels(GaugeChannelLabel(channel), GaugeCountsLabel(channel));
        gauge->SetAlarm(alarm_.Active(i + 1));
    }
}

void TKorvexQTSxPrg::RenderLayout() {
    const int height = core_->Layout().logHeight;
    if (height > 0) ui->InfoMemo->resize(ui->InfoMemo->width(), height);
    RenderGauges();
}

void TKorvexQTSxPrg::RenderPortList() {
    const kx::PortList& ports = core_->Search().Ports();
    const QSignalBlocker blocker(ui->ComboBoxCOM);
    ui->ComboBoxCOM->clear();
    for (const std::string& item : ports.items)
        ui->ComboBoxCOM->addItem(QString::fromStdString(item));
    ui->ComboBoxCOM->setEditText(QString::fromStdString(ports.text));
}

void TKorvexQTSxPrg::RenderStatusBar() {
    const auto& panels = core_->StatusPanels();
    for (std::size_t i = 0; i < statusPanels_.size(); ++i)
        statusPanels_[i]->setText(QString::fromStdString(panels[i]));
    // The file's path: a long one keeps its start and its file name, and shows whole as the
    // tool tip.
    QLabel* file = statusPanels_[kStatusFilePanel];
    const QString path = QString::fromStdString(panels[kStatusFilePanel]);
    const int room = file->contentsRect().width() - 2 * file->margin() - 4;
    file->setText(file->fontMetrics().elidedText(path, Qt::ElideMiddle, room));
    file->setToolTip(path);
}

void TKorvexQTSxPrg::RenderInfoPanel() {
    ui->InfoPanel->setText(QString::fromStdString(core_->Search().InfoPanelCaption()));
}

void TKorvexQTSxPrg::RenderLog() {
    // The log was cleared. The view keeps its own copy of the latest lines (the core keeps
    // only those since the last production log), so it starts again from empty.
    ui->InfoMemo->clear();
    memoLines_ = 0;
    FollowLogEnd();
    for (const std::string& line : core_->Log().Lines()) OnLogLine(line, 0, {});
}

void TKorvexQTSxPrg::RenderJob() {
    const kx::SettingsControls& c = core_->Job().Controls();
    rendering_ = true;
    const auto check = [](QAbstractButton* box, bool on) {
        if (box->isChecked() != on) box->setChecked(on);
    };
    check(ui->ChkBoxBlkEr, c.ChkBoxBlkEr);
    check(ui->ChkBoxFICE, c.ChkBoxFICE);
    check(ui->CheckBoxCtrl, c.CheckBoxCtrl);
    check(ui->ChkBoxAuto, c.ChkBoxAuto);
    check(ui->ChkBoxRunSHT, c.ChkBoxRunSHT);
    check(ui->ChkBoxVDD, c.ChkBoxVDD);
    check(ui->CheckBoxRun, c.CheckBoxRun);
    check(ui->CheckBoxSN, c.CheckBoxSN);
    check(ui->SNOrderChk, c.SNOrderChk);
    check(ui->ChkBoxPCSN, c.ChkBoxPCSN);
    check(ui->ChkBoxSNDP, c.ChkBoxSNDP);

    const auto radio = [&check](QButtonGroup* group, int item) {
        if (QAbstractButton* button = group->button(item)) check(button, true);
    };
    radio(RadioGpVoltItems, c.RadioGpVolt);
    radio(RadioGroupBitFItems, c.RadioGroupBitF);
    radio(RadioGrpRSTItems, c.RadioGrpRST);
    ui->RadioGpVolt->setEnabled(c.RadioGpVoltEnabled);

    const auto spin = [](QSpinBox* box, const kx::SpinField& field) {
        const QString text = QString::fromStdString(field.text);
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok && box->cleanText() != text) box->setValue(value);
        box->setEnabled(field.enabled);
    };
    spin(ui->SpinEditNum, c.SpinEditNum);
    spin(ui->SpinEditIn, c.SpinEditIn);
    spin(ui->SpinEditOut, c.SpinEditOut);
    spin(ui->SpinEditRTM, c.SpinEditRTM);
    spin(ui->SpinEditVddTim, c.SpinEditVddTim);
    spin(ui->SpinEditPwDnTim, c.SpinEditPwDnTim);

    const auto text = [](QLineEdit* edit, const std::string& value) {
        const QString shown = QString::fromStdString(value);
        // A value restored from a project may be longer than the field takes when typed;
        // it is shown in full, not cut to the limit. A settings field's limit comes back
        // with a shorter value.
        const kx::ControlInfo* control = kx::FindControl(edit->objectName().toStdString());
        const int limit =
            control != nullptr && control->maxLength > 0 ? control->maxLength : edit->maxLength();
        const int wanted = std::max(limit, static_cast<int>(shown.size()));
        if (edit->maxLength() != wanted) edit->setMaxLength(wanted);
        if (edit->text() != shown) edit->setText(shown);
    };
    text(ui->SNEdit1, c.SNEdit1);
    text(ui->GainEdit, c.GainEdit);
    text(ui->AddrEdit, c.AddrEdit);
    for (QWidget* w : std::initializer_list<QWidget*>{ui->SNEdit1, ui->GainEdit, ui->AddrEdit,
                                                      ui->SNOrderChk, ui->ChkBoxPCSN})
        w->setEnabled(c.SerialFieldsEnabled);
    text(ui->MCUNameEdit, c.MCUNameEdit);
    text(ui->ProductEdit, c.ProductEdit);
    ui->lbFlashSize->setText(QString::fromStdString(core_->Job().FlashSizeLabel()));
    ui->lbEEPSize->setText(QString::fromStdString(core_->Job().EepSizeLabel()));
    rendering_ = false;
}

void TKorvexQTSxPrg::RenderMainGrid() { hexModel_->Refresh(); }

void TKorvexQTSxPrg::RenderEepGrid() {
    eepModel_->Refresh();
    const int page = ui->ViewPageCtrl->indexOf(ui->TabSheetEEP);
    if (core_->Image().EepGrid().visible)
        ui->ViewPageCtrl->setTabText(page, QStringLiteral("OTP Data"));
    ui->ViewPageCtrl->setTabVisible(page, core_->Image().EepGrid().visible);
}

void TKorvexQTSxPrg::RenderAll() {
    RenderJob();
    RenderMainGrid();
    RenderEepGrid();
    RenderLayout();
    RenderPortList();
    RenderStatusBar();
    RenderInfoPanel();
}

void TKorvexQTSxPrg::RenderProject() {
    RenderJob();
    RenderMainGrid();
    RenderEepGrid();
    RenderStatusBar();
}

void TKorvexQTSxPrg::FollowLogEnd() {
    QScrollBar* bar = ui->InfoMemo->verticalScrollBar();
    followLog_ = true;
    bar->setValue(bar->maximum());
    LogNewLines->hide();
}

void TKorvexQTSxPrg::ShowLogNewLines() {
    // Placed anew each time: the log's height follows the gauge layout.
    LogNewLines->adjustSize();
    constexpr int kMargin = 4;
    const QRect area = ui->InfoMemo->viewport()->geometry();
    LogNewLines->move(area.right() - LogNewLines->width() - kMargin,
                      area.bottom() - LogNewLines->height() - kMargin);
    if (LogNewLines->isVisible()) return;
    LogNewLines->raise();
    LogNewLines->show();
}

// ---- start-up, timers, shutdown ----

void TKorvexQTSxPrg::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // Runs once the window is on the screen, so that start-up messages appear above it.
    QMetaObject::invokeMethod(this, &TKorvexQTSxPrg::FormShow, Qt::QueuedConnection);
}

void TKorvexQTSxPrg::FormShow() {
    if (startupDone_ || closed_) return;
    ui->PageControlSet->setCurrentIndex(0);
    ui->ViewPageCtrl->setCurrentWidget(ui->ChipSett);
    ui->ViewPageCtrl->setTabVisible(ui->ViewPageCtrl->indexOf(ui->TabSheetEEP), false);

    std::vector<std::string> args;
    for (const QString& arg : args_) args.push_back(arg.toStdString());
    const std::string startDir = QDir::currentPath().toStdString();
    // One window per start directory: a second one would find its ports taken and write the
    // same logs and records. It says so and ends without starting up.
    instanceLock_ = std::make_unique<kx::system::InstanceLock>();
    if (instanceLock_->Acquire(kx::sys::PathFromUtf8(startDir)) ==
        kx::system::InstanceLock::State::Taken) {
        startRefused_ = true;
        closed_ = true;
        Timer1->stop();
        ErrorBox(
            kx::AnotherInstanceText(QDir::toNativeSeparators(QDir::currentPath()).toStdString(),
                                    instanceLock_->HolderId()));
        close();
        return;
    }
    startupDone_ = true;
    record_ = std::make_unique<kx::records::RecordKeeper>(
        kx::records::RecordTarget::DayFiles(startDir), recordClock_,
        [this](const std::string& text) { core_->Log().LogLine(text); });
    // Once a run: production goes on, and the box waits until the handler that failed to
    // write the line has finished.
    record_->SetFailureListener([this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, text] { ErrorBox(text); }, Qt::QueuedConnection);
    });
    settingsPath_ = kx::sys::Utf8FromPath(kx::sys::PathFromUtf8(startDir) / kx::kSettingsFileName);
    {
        std::ifstream in(kx::sys::PathFromUtf8(settingsPath_), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        operatorSettings_ = kx::ParseOperatorSection(text.str());
    }
    ApplyOperatorSettings();
    record_->SetJobSource([this](int) {
        // The project's name when the job came from one; the serial number the settings
        // carry when serial numbering is on (the window gives every channel the same one).
        kx::records::JobInfo info;
        const std::string& project = core_->Projects().ProjectPath();
        if (!project.empty())
            info.job = kx::sys::Utf8FromPath(kx::sys::PathFromUtf8(project).filename());
        const kx::JobSettings& settings = core_->Job().Settings();
        if (kx::SerialNumbersOn(settings)) info.serial = settings.SnValue;
        return info;
    });
    core_->FormShow(startDir, args);
    if (core_->Startup().locked) ApplyOperatorMode();
    if (instanceLock_->Current() == kx::system::InstanceLock::State::Failed)
        core_->Log().LogLine(kx::InstanceLockFailedText(startDir, instanceLock_->Why()));
    RenderAll();
    if (core_->Startup().timer2Enabled && !closed_) Timer2->start();
}

void TKorvexQTSxPrg::Timer1Timer() {
    core_->Timer1Timer();
    if (record_) record_->Tick();
    TellAlarms();
}

void TKorvexQTSxPrg::Timer2Timer() {
    // Stopped while the search runs: a message box inside it must not start it again.
    Timer2->stop();
    core_->Timer2Timer();
    if (core_->Startup().timer2Enabled && !closed_) Timer2->start();
}

bool TKorvexQTSxPrg::ConfirmClose() {
    if (closed_ || closeConfirmed_ || !startupDone_ || !core_->Working()) return true;
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                    QStringLiteral("Chips are being programmed. Closing now cuts them off; they "
                                   "are recorded as interrupted.\n\nClose anyway?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return false;
    closeConfirmed_ = true;
    return true;
}

void TKorvexQTSxPrg::CloseForQuit() {
    closeConfirmed_ = true;
    close();
}

void TKorvexQTSxPrg::closeEvent(QCloseEvent* event) {
    if (!ConfirmClose()) {
        event->ignore();
        return;
    }
    if (!closed_) {
        closed_ = true;
        Timer1->stop();
        Timer2->stop();
        FormClose();
        // The run log and records are written: another instance may have the folder now.
        if (instanceLock_) instanceLock_->Release();
    }
    event->accept();
}

void TKorvexQTSxPrg::FormClose() { core_->FormClose(); }

void TKorvexQTSxPrg::SpdBtnExitClick() {
    // Asked before the ports close, so that No leaves the units working.
    if (!ConfirmClose()) return;
    core_->SpdBtnExitClick();
    close();
}

bool TKorvexQTSxPrg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease ||
         type == QEvent::ShortcutOverride) &&
        watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        if (target->window() != this) return QMainWindow::eventFilter(watched, event);
        // Every new key press of this window is preceded by its shortcut check and followed
        // by its release; either ends the press in hand.
        if (type != QEvent::KeyPress) {
            keyInHand_ = nullptr;
            return QMainWindow::eventFilter(watched, event);
        }
        // A key that the focused control leaves alone travels on to its parents; only its
        // first stop counts, and a command that moved the focus or stopped at a box must not
        // see the same press again further up: one key press starts one run.
        QWidget* focus = QApplication::focusWidget();
        const bool firstStop = focus != nullptr ? target == focus : target == this;
        // Keys of an open menu or of a highlighted menu bar belong to the menu. A menu-bar
        // entry reached with the arrow keys from an open menu stays highlighted without the
        // bar taking the focus (in styles without Alt-key navigation), so its Enter is
        // handed to it here; a highlight that only follows the mouse is not a menu's key.
        QAction* highlighted = menuBar()->underMouse() ? nullptr : menuBar()->activeAction();
        const auto* key = static_cast<QKeyEvent*>(event);
        // End in the log goes back to following its end (the view also scrolls there itself).
        if (key->key() == Qt::Key_End && key->modifiers() == Qt::NoModifier &&
            (target == ui->InfoMemo || ui->InfoMemo->isAncestorOf(target)))
            FollowLogEnd();
        if (highlighted != nullptr && highlighted->menu() == nullptr && firstStop &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
             key->key() == Qt::Key_Space || key->key() == Qt::Key_Escape)) {
            menuBar()->setActiveAction(nullptr);
            if (key->key() != Qt::Key_Escape) highlighted->trigger();
            return true;
        }
        const bool menuKey = QApplication::activePopupWidget() != nullptr ||
                             qobject_cast<QMenuBar*>(target) != nullptr ||
                             qobject_cast<QMenu*>(target) != nullptr || highlighted != nullptr;
        // A held key repeats its press; only the first press of a key is a command, so that
        // holding Enter does not start a run after each one ends.
        if (firstStop && !menuKey && event != keyInHand_ && !key->isAutoRepeat()) {
            constexpr Qt::KeyboardModifiers kCommandModifiers =
                Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
            if (!(key->modifiers() & kCommandModifiers)) {
                keyInHand_ = event;
                FormKeyPress(key->key());
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);  // the key is never consumed
}

void TKorvexQTSxPrg::FormKeyPress(int key) {
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
        core_->AutoSpdBtnClick();
}

// ---- commands ----

void TKorvexQTSxPrg::About1Click() { AboutForm->exec(); }

void TKorvexQTSxPrg::ApplyOperatorSettings() {
    station_.station =
        operatorSettings_.station.value_or(QSysInfo::machineHostName().toStdString());
    station_.lot = operatorSettings_.lot;
    station_.operatorName = operatorSettings_.operatorName;
    if (record_) record_->SetStation(station_);
    alarm_.SetThreshold(operatorSettings_.alarmNg);
}

void TKorvexQTSxPrg::Production1Click() {
    ProductionDialog dialog(operatorSettings_, QSysInfo::machineHostName(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    operatorSettings_ = dialog.Settings();
    ApplyOperatorSettings();
    if (settingsPath_.empty()) return;  // before the start-up: nothing to keep them in
    // The rest of the file (the ports, keys of others) stays as it is.
    std::string text;
    {
        std::ifstream in(kx::sys::PathFromUtf8(settingsPath_), std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        text = read.str();
    }
    if (const std::error_code ec = kx::sys::WriteWholeFile(
            settingsPath_, kx::WithOperatorSection(text, operatorSettings_)))
        ErrorBox("Cannot write " + settingsPath_ + ": " + ec.message() +
                 "; the production settings hold until the window closes");
}

void TKorvexQTSxPrg::AutoSpdBtnClick() { core_->AutoSpdBtnClick(); }

void TKorvexQTSxPrg::BitBtnFindDevClick() { core_->BitBtnFindDevClick(); }

void TKorvexQTSxPrg::DevButtonClick() { core_->DevButtonClick(); }

void TKorvexQTSxPrg::ChkBoxAutoClick() {
    core_->Job().ChkBoxAutoClick();
    RenderJob();
}

void TKorvexQTSxPrg::CheckBoxCtrlClick() {
    core_->Job().CheckBoxCtrlClick();
    RenderJob();
}

// The core redraws the serial-number fields through Changed(View::Job).
void TKorvexQTSxPrg::CheckBoxSNClick() { core_->Job().CheckBoxSNClick(); }
void TKorvexQTSxPrg::ChkBoxSNDPClick() { core_->Job().ChkBoxSNDPClick(); }

void TKorvexQTSxPrg::ButtonCfgSNClick() { core_->ButtonCfgSNClick(); }

void TKorvexQTSxPrg::ClearInformation1Click() { core_->ClearInformation1Click(); }

void TKorvexQTSxPrg::CopytoCli1Click() {
    QString selected = ui->InfoMemo->textCursor().selectedText();
    if (selected.isEmpty()) return;
    // The selection marks line ends with Unicode paragraph separators.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    QGuiApplication::clipboard()->setText(selected);
}

void TKorvexQTSxPrg::FileOpenBtnClick() { core_->FileOpenBtnClick(); }
void TKorvexQTSxPrg::SpdBtnLoadMoreClick() { core_->SpdBtnLoadMoreClick(); }
void TKorvexQTSxPrg::FileSaveBtnClick() { core_->FileSaveBtnClick(); }
void TKorvexQTSxPrg::SpdBtnDownLoadClick() { core_->SpdBtnDownLoadClick(); }
void TKorvexQTSxPrg::SpdBtnBlankChkClick() { core_->SpdBtnBlankChkClick(); }
void TKorvexQTSxPrg::SpdBtnEraseClick() { core_->SpdBtnEraseClick(); }
void TKorvexQTSxPrg::SpdBtnProgClick() { core_->SpdBtnProgClick(); }
void TKorvexQTSxPrg::SpdBtnVerifyClick() { core_->SpdBtnVerifyClick(); }
void TKorvexQTSxPrg::ReadChipCheckSum1Click() { core_->ReadChipCheckSum1Click(); }
void TKorvexQTSxPrg::ReadRV32xxChipID1Click() { core_->ReadRV32xxChipID1Click(); }
void TKorvexQTSxPrg::ReadChipMemory1Click() { core_->ReadChipMemory1Click(); }
void TKorvexQTSxPrg::StartOfflineProgrm1Click() { core_->StartOfflineProgrm1Click(); }
void TKorvexQTSxPrg::ReadAddress1Click() { core_->ReadAddress1Click(); }
void TKorvexQTSxPrg::DoFirmwarePpgrade1Click() { core_->DoFirmwarePpgrade1Click(); }

void TKorvexQTSxPrg::SavetoProjectFile1Click() {
    core_->SavetoProjectFile1Click();
    // The save collects the settings, which may take back a count limit of zero.
    RenderJob();
}

void TKorvexQTSxPrg::SpdBtnLdPrjClick() {
    core_->SpdBtnLdPrjClick();
    RenderProject();
}
