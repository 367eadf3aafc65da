/*
 * Shows the core in a Qt window of fixed size and passes the operator's actions back to it. The
 * constructor builds widgets, ports, core and timers in that order, since each step uses the ones
 * before. After that, control comes in through button and menu handlers, two timers, the key
 * filter and the ports, whose events go straight to the core. The core answers through the
 * kx::Host methods: OnLogLine appends one line and Changed picks the Render method that copies the
 * core's data into the widgets. closed_, shown_ and startupDone_ keep start-up and shutdown from
 * running twice.
 */
#include "shell/KX2xQtsMain.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <ctime>

#include "platform/PortListing.h"
#include "platform/QtSerialPort.h"
#include "shell/About.h"
#include "ui_KX2xQtsMain.h"

namespace {

// The client area below the menu bar: toolbar, page control and status bar.
constexpr int kClientWidth = 805;
constexpr int kClientHeight = 575;

// One leading column, 16 byte columns and one text column.
constexpr int kGridColumns = 18;
constexpr int kGridByteColumnWidth = 25;
constexpr int kGridTextColumnWidth = 130;

// Together 780 pixels, which fits the client width of 805.
constexpr std::array<int, 4> kStatusPanelWidths = {130, 130, 400, 120};

}  // namespace

// Needs the QApplication object to exist, and belongs before the first window so that the window
// starts with this font and icon. The message boxes use the application name as their title.
void InitKorvexApplication() {
    QApplication::setApplicationName(QStringLiteral("Korvex200QTS"));
    // Chinese captions and messages must use the simplified-Chinese glyph forms.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(9);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(TAboutForm::ProgramPicture()));
}

// ---------------------------------------------------------------------------------------
// TGauge

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
}

// RenderGauges calls this for all the gauges at each change, so the early return saves repainting
// those that stand still. update() just asks for a repaint, which follows from the event loop.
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

// Rounds down, so 999 of 1000 reads 99 and 100 appears only when the maximum is reached. The
// 64-bit product is needed because position * 100 no longer fits 32 bits above 42,949,672. A
// maximum of 0 means nothing to show and gives 0.
int TGauge::PercentDone() const {
    if (maximum_ == 0) return 0;
    if (position_ >= maximum_) return 100;
    return static_cast<int>(quint64{position_} * 100 / maximum_);
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    qDrawShadePanel(&p, rect(), palette(), true, 1);
    // Leaves out the one-pixel frame drawn above, so that the bar does not paint over it.
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(inner, palette().color(QPalette::Disabled, QPalette::Base));

    // The width is worked out from the position itself and not from the rounded percentage, which
    // makes the bar move more finely. With 200 pixels inside, position 1 of 3 fills 66. Limiting
    // the position to the maximum keeps the bar within the frame.
    int filled = 0;
    if (maximum_ > 0) {
        const quint64 pos = std::min(position_, maximum_);
        filled = static_cast<int>(pos * static_cast<quint64>(inner.width()) / maximum_);
    }
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    p.fillRect(bar, foreColor_);

    // The percentage reads black on the empty part and white on the filled part.
    const QString text = QStringLiteral("%1%").arg(PercentDone());
    // The same text is drawn twice in the same place, each time clipped to one part. A digit that
    // lies across the edge of the bar is therefore white on its left and black on its right.
    p.setClipRect(inner.adjusted(filled, 0, 0, 0));
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(bar);
    p.setPen(Qt::white);
    p.drawText(inner, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------------------------------
// TKorvexQTSxPrg

TKorvexQTSxPrg::TKorvexQTSxPrg(QStringList args, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TKorvexQTSxPrg>()), args_(std::move(args)) {
    // Creates the widgets that ui points to, so nothing below may come before it.
    ui->setupUi(this);
    // CustomizeWindowHint turns off the default title bar buttons, and the list then names the
    // wanted ones. Maximize is not among them, which suits the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // Fixed size; the menu bar sits above the client area, as on the original form.
    setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
    // There may be no screen, in which case the window system places the window. The available
    // geometry leaves out task bars, so the window is centred in the space that is free.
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

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    QAction* clear = PopupMenu2->addAction(QStringLiteral("Clear Information"));
    clear->setObjectName(QStringLiteral("ClearInformation1"));
    QAction* copy = PopupMenu2->addAction(QStringLiteral("Copy Information"));
    copy->setObjectName(QStringLiteral("CopytoCli1"));
    connect(clear, &QAction::triggered, this, &TKorvexQTSxPrg::ClearInformation1Click);
    connect(copy, &QAction::triggered, this, &TKorvexQTSxPrg::CopytoCli1Click);
    // For a scrolling view the position is given in the coordinates of its viewport and not of its
    // frame, so the viewport has to do the mapping.
    connect(ui->InfoMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu2->popup(ui->InfoMemo->viewport()->mapToGlobal(at));
    });

    // The EEP grid's pop-up menu has one entry without an action.
    PopupMenuEEP = new QMenu(this);
    PopupMenuEEP->setObjectName(QStringLiteral("PopupMenuEEP"));
    PopupMenuEEP->addAction(QStringLiteral("Load File"))
        ->setObjectName(QStringLiteral("LoadFile1"));
    // The view sends the request signal only under this policy.
    ui->EEPDataView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->EEPDataView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuEEP->popup(ui->EEPDataView->viewport()->mapToGlobal(at));
    });

    // Tabs as low as the original's, so that the "Chip Setting" page holds the last gauge
    // (top 450, 18 high).
    ui->ViewPageCtrl->setStyleSheet(
        QStringLiteral("#ViewPageCtrl > QTabBar::tab { height: 20px; }"));

    hexModel_ = new QStandardItemModel(0, kGridColumns, this);
    eepModel_ = new QStandardItemModel(0, kGridColumns, this);
    SetUpGrid(ui->HexViewer, hexModel_, 70);
    SetUpGrid(ui->EEPDataView, eepModel_, 73);
    // The page is hidden, not removed, so its grid can still be filled. setTabVisible takes an
    // index, which indexOf looks up so that the order of the tabs does not matter.
    ui->ViewPageCtrl->setTabVisible(ui->ViewPageCtrl->indexOf(ui->TabSheetEEP), false);

    // Panel i shows entry i of the core's status panels, so the order in which the labels are
    // added is also their meaning.
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(ui->StatusBar1);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panel->setFixedWidth(kStatusPanelWidths[static_cast<std::size_t>(i)]);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        ui->StatusBar1->addWidget(panel);
        statusPanels_[static_cast<std::size_t>(i)] = panel;
    }

    // Radio groups answer with the index of their checked item, as the toolkit's do.
    const auto makeGroup = [this](const char* name, std::initializer_list<QAbstractButton*> items) {
        // The ids are given by hand because addButton without one hands out negative ids. Three
        // items get 0, 1 and 2 in the order they are listed, so the order in the calls below
        // counts.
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

    // A spin field's own text limit would cut values that its range allows (a 9-digit
    // count in 8 characters), so only the power-up time keeps its 4-character limit.
    if (auto* edit = ui->SpinEditVddTim->findChild<QLineEdit*>()) edit->setMaxLength(4);

    // The position in this array is the channel number less 1; RenderGauges depends on it.
    gauges_ = {ui->Gauge1, ui->Gauge2, ui->Gauge3, ui->Gauge4,
               ui->Gauge5, ui->Gauge6, ui->Gauge7, ui->Gauge8};

    // The same ports are kept twice: SPComm with their full type, which SetSink needs, and ports
    // with the interface the core takes. The window is their parent and deletes them.
    std::array<kx::SerialPort*, kx::kChannels> ports{};
    for (int i = 0; i < kx::kChannels; ++i) {
        auto* port = new kx::QtSerialPort(i + 1, this);
        port->setObjectName(QStringLiteral("SPComm%1").arg(i + 1));
        SPComm[static_cast<std::size_t>(i)] = port;
        ports[static_cast<std::size_t>(i)] = port;
    }
    // The core is handed the window as its host while the window is still being built. The ports
    // receive their sink afterwards, as the core is that sink and must exist first.
    core_ = std::make_unique<kx::Core>(*this, ports);
    for (kx::QtSerialPort* port : SPComm) port->SetSink(core_.get());

    AboutForm = new TAboutForm(this);

    // Ticks every 10 ms for as long as the window is open. The precise type asks Qt for
    // millisecond accuracy; the default type may be off by 5 percent.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TKorvexQTSxPrg::Timer1Timer);
    // Created but not started: FormShow starts it if the core asks for it.
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);
    connect(Timer2, &QTimer::timeout, this, &TKorvexQTSxPrg::Timer2Timer);

    // The Render calls read from the core and write into the panels, so they must follow the
    // creation of both.
    ConnectCommands();
    RenderPortList();
    RenderStatusBar();
    RenderInfoPanel();

    // Installed on the application, since keys go to whichever widget has the focus and not to the
    // window. It comes after the core, because a key press can lead straight to a core command.
    qApp->installEventFilter(this);
    Timer1->start();
}

// First cuts off what can still call into the core, namely keys, timers and ports, and then
// destroys it. The child widgets and ports are deleted later by the base class, when the members
// of this class are already gone.
TKorvexQTSxPrg::~TKorvexQTSxPrg() {
    qApp->removeEventFilter(this);
    Timer1->stop();
    Timer2->stop();
    // The ports outlive the core (they are children of the window): no event may reach it
    // once it is gone.
    for (kx::QtSerialPort* port : SPComm) port->SetSink(nullptr);
    core_.reset();
}

void TKorvexQTSxPrg::SetUpGrid(QTableView* view, QStandardItemModel* model, int firstColumnWidth) {
    // The titles are an empty one, "  0" to "  F" and another empty one, which makes 18, the
    // number of columns in the model.
    QStringList titles{QString()};
    for (int digit = 0; digit < 16; ++digit)
        titles << QStringLiteral("  ") + QString::number(digit, 16).toUpper();
    titles << QString();
    model->setHorizontalHeaderLabels(titles);
    // The model has to be set before the widths: the header has no sections to resize until it
    // knows the columns.
    view->setModel(model);
    view->verticalHeader()->hide();
    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(10);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->setColumnWidth(0, firstColumnWidth);
    for (int column = 1; column <= 16; ++column) view->setColumnWidth(column, kGridByteColumnWidth);
    view->setColumnWidth(kGridColumns - 1, kGridTextColumnWidth);
}

void TKorvexQTSxPrg::ConnectCommands() {
    // A toolbar button and the menu entry for the same command share one handler, so both ways
    // behave alike. SpdBtnOpen and LoadObjectFile1, for instance, both lead to FileOpenBtnClick.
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
    // clicked carries a checked flag that the handlers do not take; Qt drops the extra argument.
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

    connect(ui->BitBtnFindDev, &QPushButton::clicked, this, &TKorvexQTSxPrg::BitBtnFindDevClick);
    // A check box's click handler also runs when its state is set by the program.
    connect(ui->ChkBoxAuto, &QCheckBox::toggled, this, &TKorvexQTSxPrg::ChkBoxAutoClick);
    // toggled comes with a change and not with connecting, so until the first change the dependent
    // fields keep the state the form gave them.
    connect(ui->CheckBoxCtrl, &QCheckBox::toggled, this, &TKorvexQTSxPrg::CheckBoxCtrlClick);
    connect(ui->CheckBoxSN, &QCheckBox::toggled, this, &TKorvexQTSxPrg::CheckBoxSNClick);
}

// ---- kx::Host ----

void TKorvexQTSxPrg::MessageBox(const std::string& text) {
    // exec returns when the operator closes the box, and the core waits that long. Events are
    // still handled meanwhile, so timers and ports can call into the core while one of its methods
    // is showing a box.
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}

void TKorvexQTSxPrg::ErrorBox(const std::string& text) {
    // Waits in the same way as MessageBox, with events still being handled; the icon is what
    // differs.
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.exec();
}

void TKorvexQTSxPrg::Beep() { QApplication::beep(); }

std::tm TKorvexQTSxPrg::Now() {
    // localtime_r writes into the local variable instead of a buffer shared by the whole process,
    // which another call could overwrite.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void TKorvexQTSxPrg::SleepMs(int ms) {
    // A negative value would become a huge unsigned wait, hence the test. The sleep holds up the
    // thread of the window, so nothing is repainted and no timer ticks until it ends.
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

std::vector<std::string> TKorvexQTSxPrg::UsableSerialPorts() { return kx::UsableSerialPorts(); }

void TKorvexQTSxPrg::OnLogLine(const std::string& line) {
    // Appended through a cursor of its own, so that the operator's selection stays put.
    QTextCursor cursor(ui->InfoMemo->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, so the first line goes into that and later ones
    // open their own. Three lines thus need two new blocks and leave no blank line at the top.
    if (memoLines_ > 0) cursor.insertBlock();
    cursor.insertText(QString::fromStdString(line));
    ++memoLines_;
    ScrollLogToEnd();
}

void TKorvexQTSxPrg::Changed(kx::View what) {
    // There is no default case, so a compiler that checks enum switches can point out a new View
    // value that is not handled here.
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
    }
}

// ---- rendering the core's data ----

void TKorvexQTSxPrg::RenderGauges() {
    // The core counts channels from 1 and the widget array from 0. Each gauge is brought fully up
    // to date, as the core does not say which channel changed.
    for (int i = 0; i < kx::kChannels; ++i) {
        const kx::Gauge& g = core_->Channel(i + 1).gauge;
        TGauge* gauge = gauges_[static_cast<std::size_t>(i)];
        // Until start-up has chosen the layout (top 0), the gauges keep their form positions.
        if (g.top > 0) gauge->move(gauge->x(), g.top);
        gauge->setVisible(g.visible);
        gauge->SetProgress(g.position, g.maximum);
        gauge->SetForeColor(g.colour == kx::GaugeColour::Red ? QColor(Qt::red) : QColor(Qt::blue));
    }
}

void TKorvexQTSxPrg::RenderLayout() {
    // The height is 0 until a layout has been chosen, and the log then keeps the size from the
    // form. The gauges follow because their positions belong to the same layout.
    const int height = core_->Layout().logHeight;
    if (height > 0) ui->InfoMemo->resize(ui->InfoMemo->width(), height);
    RenderGauges();
}

void TKorvexQTSxPrg::RenderPortList() {
    const kx::PortList& ports = core_->Ports();
    // Clearing and filling the box changes its current item. The blocker holds back the signals of
    // those steps until the method ends.
    const QSignalBlocker blocker(ui->ComboBoxCOM);
    ui->ComboBoxCOM->clear();
    for (const std::string& item : ports.items)
        ui->ComboBoxCOM->addItem(QString::fromStdString(item));
    // Comes last because the first item added to an empty box becomes the current one and would
    // replace the text.
    ui->ComboBoxCOM->setEditText(QString::fromStdString(ports.text));
}

void TKorvexQTSxPrg::RenderStatusBar() {
    // The loop runs over the labels, so the core has to supply at least as many texts as there are
    // labels.
    const auto& panels = core_->StatusPanels();
    for (std::size_t i = 0; i < statusPanels_.size(); ++i)
        statusPanels_[i]->setText(QString::fromStdString(panels[i]));
}

void TKorvexQTSxPrg::RenderInfoPanel() {
    ui->InfoPanel->setText(QString::fromStdString(core_->InfoPanelCaption()));
}

void TKorvexQTSxPrg::RenderLog() {
    // Rebuilds the whole text from the core's lines, for changes that are more than one added
    // line. An operator's selection is lost here, unlike in OnLogLine.
    const std::vector<std::string>& lines = core_->Log().Lines();
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) text << QString::fromStdString(line);
    ui->InfoMemo->setPlainText(text.join(QLatin1Char('\n')));
    // Keeps the count in step with the new text. After the log has been emptied it is 0, and the
    // next line goes into the first block without a blank one before it.
    memoLines_ = static_cast<int>(lines.size());
    ScrollLogToEnd();
}

void TKorvexQTSxPrg::RenderAll() {
    // RenderLayout already redraws the gauges. The log is not redrawn, as its lines come in one by
    // one through OnLogLine.
    RenderLayout();
    RenderPortList();
    RenderStatusBar();
    RenderInfoPanel();
}

void TKorvexQTSxPrg::ScrollLogToEnd() {
    QScrollBar* bar = ui->InfoMemo->verticalScrollBar();
    // The maximum is read after the text has changed, so it includes the new lines.
    bar->setValue(bar->maximum());
}

// ---- start-up, timers, shutdown ----

void TKorvexQTSxPrg::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A show event comes again when a hidden window is shown once more, and start-up must not run
    // a second time.
    if (shown_) return;
    shown_ = true;
    // Runs once the window is on the screen, so that start-up messages appear above it.
    QMetaObject::invokeMethod(this, &TKorvexQTSxPrg::FormShow, Qt::QueuedConnection);
}

void TKorvexQTSxPrg::FormShow() {
    // The call was queued by showEvent, so the window may have been closed before it gets here.
    if (startupDone_ || closed_) return;
    ui->PageControlSet->setCurrentIndex(0);
    ui->ViewPageCtrl->setCurrentWidget(ui->ChipSett);
    ui->ViewPageCtrl->setTabVisible(ui->ViewPageCtrl->indexOf(ui->TabSheetEEP), false);
    ui->MCUNameEdit->setText(QStringLiteral("请选择目标MCU的型号..."));

    std::vector<std::string> args;
    for (const QString& arg : args_) args.push_back(arg.toStdString());
    // Set before the core starts, because a message box during start-up handles events, and a
    // second call arriving then has to return at once.
    startupDone_ = true;
    core_->FormShow(QDir::currentPath().toStdString(), args);
    RenderAll();
    // closed_ is tested again because events may have been handled while the core was starting.
    // Without the test, the timer could run on in a closed window.
    if (core_->Timer2Enabled() && !closed_) Timer2->start();
}

void TKorvexQTSxPrg::Timer1Timer() { core_->Timer1Timer(); }

void TKorvexQTSxPrg::Timer2Timer() {
    // Stopped while the search runs: a message box inside it must not start it again.
    Timer2->stop();
    core_->Timer2Timer();
    // Starting again after the work puts a full 100 ms between the end of one run and the next,
    // however long a run takes.
    if (core_->Timer2Enabled() && !closed_) Timer2->start();
}

// The flag is set before anything else, so a second close event skips the shutdown and is merely
// accepted. The timers stop first, which keeps a tick from reaching the core after its FormClose.
void TKorvexQTSxPrg::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        closed_ = true;
        Timer1->stop();
        Timer2->stop();
        FormClose();
    }
    event->accept();
}

void TKorvexQTSxPrg::FormClose() { core_->FormClose(); }

void TKorvexQTSxPrg::SpdBtnExitClick() {
    // The core hears of the exit while the window is still open; close() then leads through
    // closeEvent to the core's FormClose.
    core_->SpdBtnExitClick();
    close();
}

bool TKorvexQTSxPrg::eventFilter(QObject* watched, QEvent* event) {
    // An application filter also sees events for objects that are not widgets, so the type is
    // checked before the cast below.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        // A key that the focused control leaves alone travels on to its parents; only its
        // first stop counts, so that one key press starts one run.
        QWidget* focus = QApplication::focusWidget();
        // Without a focused widget the key goes to the window itself, which then counts as the
        // first stop.
        const bool firstStop = focus != nullptr ? target == focus : target == this;
        // Dialogs and message boxes are windows of their own, so a Return that closes one of them
        // does not start a run here.
        if (firstStop && target->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            constexpr Qt::KeyboardModifiers kCommandModifiers =
                Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
            // Shift is not among these modifiers, so Shift with Space still counts, while Ctrl
            // with Return is left to shortcuts.
            if (!(key->modifiers() & kCommandModifiers)) FormKeyPress(key->key());
        }
    }
    return QMainWindow::eventFilter(watched, event);  // the key is never consumed
}

void TKorvexQTSxPrg::FormKeyPress(int key) {
    // Qt reports the main Return key and the Enter key of the number pad as two different keys.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
        core_->AutoSpdBtnClick();
}

// ---- commands ----

void TKorvexQTSxPrg::About1Click() { AboutForm->exec(); }

void TKorvexQTSxPrg::AutoSpdBtnClick() { core_->AutoSpdBtnClick(); }

void TKorvexQTSxPrg::BitBtnFindDevClick() { core_->BitBtnFindDevClick(); }

void TKorvexQTSxPrg::ChkBoxAutoClick() {
    // The state is read from the box and not passed in, so the handler gives the same result
    // however often it runs.
    const bool on = ui->ChkBoxAuto->isChecked();
    ui->SpinEditIn->setEnabled(on);
    ui->SpinEditOut->setEnabled(on);
}

void TKorvexQTSxPrg::CheckBoxCtrlClick() {
    // The count can be edited just while its check box is on; its value is kept when the field is
    // disabled.
    ui->SpinEditNum->setEnabled(ui->CheckBoxCtrl->isChecked());
}

void TKorvexQTSxPrg::CheckBoxSNClick() {
    const bool on = ui->CheckBoxSN->isChecked();
    // The list type is spelled out because the fields are of different widget classes, from which
    // the compiler could not work out a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{ui->SNEdit1, ui->GainEdit, ui->AddrEdit,
                                                      ui->SNOrderChk, ui->ChkBoxPCSN})
        w->setEnabled(on);
}

void TKorvexQTSxPrg::ClearInformation1Click() { core_->ClearInformation1Click(); }

void TKorvexQTSxPrg::CopytoCli1Click() {
    QString selected = ui->InfoMemo->textCursor().selectedText();
    // Without a selection the clipboard keeps what it holds.
    if (selected.isEmpty()) return;
    // The selection marks line ends with Unicode paragraph separators.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // Covers line breaks inside a block, which Qt marks with a character other than the one
    // between blocks.
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    QGuiApplication::clipboard()->setText(selected);
}

// The commands below are carried out by the job, image and project parts of the program.
void TKorvexQTSxPrg::FileOpenBtnClick() {}
void TKorvexQTSxPrg::SpdBtnLoadMoreClick() {}
void TKorvexQTSxPrg::FileSaveBtnClick() {}
void TKorvexQTSxPrg::SavetoProjectFile1Click() {}
void TKorvexQTSxPrg::SpdBtnLdPrjClick() {}
void TKorvexQTSxPrg::SpdBtnDownLoadClick() {}
void TKorvexQTSxPrg::SpdBtnBlankChkClick() {}
void TKorvexQTSxPrg::SpdBtnEraseClick() {}
void TKorvexQTSxPrg::SpdBtnProgClick() {}
void TKorvexQTSxPrg::SpdBtnVerifyClick() {}
void TKorvexQTSxPrg::ReadChipCheckSum1Click() {}
void TKorvexQTSxPrg::ReadRV32xxChipID1Click() {}
void TKorvexQTSxPrg::ReadChipMemory1Click() {}
void TKorvexQTSxPrg::DoFirmwarePpgrade1Click() {}
void TKorvexQTSxPrg::StartOfflineProgrm1Click() {}
void TKorvexQTSxPrg::ReadAddress1Click() {}
