// The main window on the offscreen platform: its fixed layout, captions, menus, the views
// that render the core's data, the key preview, the log's pop-up menu and the gauges of
// off-line production.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSerialPort>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "gui/About.h"
#include "gui/MainWindow.h"
#include "job/SettingsControls.h"
#include "tests/support/WireFrames.h"

namespace {

// A pseudo-terminal pair; the far side stays open for the test's lifetime.
struct PseudoTerminal {
    // The value -1 marks "no descriptor", which the destructor tests before closing. It stays
    // negative when posix_openpt fails.
    int master = -1;
    std::string path;
    // Opens the master side and makes the slave side usable by its path. On failure the path stays
    // empty, and that is what Open() checks. O_NOCTTY keeps the terminal from becoming the test
    // process's controlling terminal.
    PseudoTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        // ptsname may return a pointer to static storage that the next call overwrites, so the
        // name is copied into the string at once.
        if (const char* name = ptsname(master)) path = name;
    }
    ~PseudoTerminal() {
        if (master >= 0) ::close(master);
    }
    // A copy would own the same descriptor and close it a second time. For that reason the tests
    // hold these objects through unique_ptr and can keep them in a vector.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
};

// Fixture that gives each test its own temporary start directory, because the window takes its
// settings file from there and writes its Log folder there. Open() builds the window, and the
// tests then reach its controls by object name through Find().
class MainWindowTest : public ::testing::Test {
  protected:
    // The working directory has to change before a window is built, since the window works on the
    // directory it is started in. The port variable is removed so that a value inherited from the
    // shell cannot add ports to a test that asked for none.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        oldDir_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        ::unsetenv("KORVEX_EXTRA_PORTS");
    }

    // The order matters. The window goes first, because it still holds ports on the
    // pseudo-terminals and files in the folder. Then the process leaves the folder, so that dir_
    // can remove it. The pseudo-terminals are closed last. window_ may be null here, when a test
    // has already reset it or failed before Open().
    void TearDown() override {
        if (window_) {
            window_->close();
            window_.reset();
        }
        QDir::setCurrent(oldDir_);
        ::unsetenv("KORVEX_EXTRA_PORTS");
        ptys_.clear();
    }

    // Shows the window with `ports` pseudo-terminals offered as serial ports and waits for
    // the start-up sequence.
    TKorvexQTSxPrg& Open(int ports = 0) {
        std::string list;
        // The paths are joined with colons, so two terminals give something like
        // "/dev/pts/3:/dev/pts/4". ptys_ keeps them open until TearDown, and tests later find a
        // channel's terminal by comparing its path with the channel's port name.
        for (int i = 0; i < ports; ++i) {
            ptys_.push_back(std::make_unique<PseudoTerminal>());
            EXPECT_FALSE(ptys_.back()->path.empty());
            list += (list.empty() ? "" : ":") + ptys_.back()->path;
        }
        if (!list.empty()) ::setenv("KORVEX_EXTRA_PORTS", list.c_str(), 1);
        // The variable is set by now, so the new window can see the ports from the beginning. A
        // test that opens a second window this way resets window_ first: make_unique builds the
        // new one before the assignment would destroy the old one, and two windows cannot share a
        // start directory.
        window_ = std::make_unique<TKorvexQTSxPrg>();
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // This covers start-up only. The search for devices may still be pending when Open()
        // returns, so tests that need the ports wait for searchPending to clear as well.
        EXPECT_TRUE(WaitUntil([this] { return window_->StartupDone(); }));
        return *window_;
    }

    // Looks through the whole child tree by type and object name, which makes the object names
    // part of what these tests fix. A miss is recorded as a non-fatal failure and null is
    // returned, so a test that must stop there adds its own ASSERT_NE.
    template <typename T>
    T* Find(const char* name) {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Renders the window into a pixmap, which works on the offscreen platform too. mkpath succeeds
    // when the folder already exists, so each screenshot can call it.
    void SaveScreenshot(const QString& name) {
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        EXPECT_TRUE(window_->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/") + name));
    }

    // The message boxes shown, without those of the text given.
    std::vector<QString> BoxesBut(const QString& text) const {
        // Order and repeats are kept, so comparing the result with an expected list also catches a
        // box that was shown twice.
        std::vector<QString> boxes;
        for (const QString& box : answerer_.texts)
            if (box != text) boxes.push_back(box);
        return boxes;
    }
    // Start-up's box in a folder without the unit firmware file.
    const QString kNoFirmwareBox =
        QStringLiteral("没有找到编程器固件文件 \"VozIRID.FWR\"，请检查！");

    // Answers the modal boxes that would otherwise block a test, and records their titles and
    // texts. It is declared before window_ and members are destroyed in reverse order, so it
    // outlives the window and can still take a box shown while the window goes away.
    ModalAnswerer answerer_;
    QTemporaryDir dir_;
    QString oldDir_;
    std::vector<std::unique_ptr<PseudoTerminal>> ptys_;
    std::unique_ptr<TKorvexQTSxPrg> window_;
};

TEST_F(MainWindowTest, FixedWindowWithCaptionAndClientArea) {
    TKorvexQTSxPrg& w = Open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvex200QTS Programmer Wizard"));
    // Equal minimum and maximum sizes are what stop the operator from resizing the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.width(), 805);
    // The client area below the menu bar: toolbar and page control, then the status bar.
    EXPECT_EQ(w.height() - w.menuBar()->height(), 575);
    EXPECT_EQ(w.centralWidget()->height() + w.statusBar()->height(), 575);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    // The tool panel takes 41 pixels and the page control the next 497, which makes 538 of the 575
    // checked above. The remaining 37 lie below the page control.
    EXPECT_EQ(Find<QWidget>("PanelBtns")->geometry(), QRect(0, 0, 805, 41));
    EXPECT_EQ(Find<QTabWidget>("ViewPageCtrl")->geometry(), QRect(0, 41, 802, 497));
    // Everything on the "Chip Setting" page fits inside it.
    QWidget* page = Find<QWidget>("ChipSett");
    // Only direct children are compared, because geometry() is relative to the parent. A
    // grandchild's rectangle would be in another coordinate system than page->rect().
    for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(page->rect().contains(child->geometry())) << child->objectName().toStdString();
}

TEST_F(MainWindowTest, SettingsPagesHoldTheirControls) {
    Open();
    auto* settings = Find<QTabWidget>("PageControlSet");
    // Indexed by page number in the loop below, so a page added to the control needs a file name
    // here as well.
    const char* shots[] = {"settings_count.png", "settings_signals.png", "settings_serial.png"};
    for (int i = 0; i < settings->count(); ++i) {
        // The page has to be the current one for the screenshot of the window to show it.
        settings->setCurrentIndex(i);
        QWidget* page = settings->widget(i);
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_TRUE(page->rect().contains(child->geometry()))
                << child->objectName().toStdString();
        }
        SaveScreenshot(QString::fromLatin1(shots[i]));
    }
}

TEST_F(MainWindowTest, ToolbarButtonsCarryCaptionsAndHints) {
    Open();
    const struct {
        const char* name;
        const char* caption;
        const char* hint;
        bool visible;
    } cases[] = {
        {"SpdBtnExit", "退出", "Exit Application", true},
        {"SpdBtnOpen", "&加载数据", "Load Object File", true},
        {"SpdBtnLoadMore", "加载更多数据", "", true},
        {"SpdBtnDownLoad", "下载", "下载目标程序到编程器的FLASH中", true},
        {"AutoSpdBtn", "自动", "编程、校验并写入Option Bytes", true},
        {"SpdBtnBlankChk", "查空", "目标MCU Flash查空", true},
        {"SpdBtnErase", "擦除", "在线擦除目标MCU Flash", true},
        {"SpdBtnProg", "编程", "将目标代码写入到MCU的Flash中", true},
        {"SpdBtnVerify", "校验", "编程数据的校验", true},
        {"SpdBtnLdPrj", "打开工程", "加载工程文件", false},
        {"SpdBtnWrtCfg", "写Config", "Option Bytes的写入", false},
    };
    // Starting at -1 lets the first button stand at x = 0. QRect::right() is x + width - 1, so a
    // button of width 40 at 0 ends at 39: a neighbour at 40 passes and one at 39, overlapping by a
    // pixel, fails.
    int lastRight = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* button = Find<QToolButton>(c.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.hint));
        // isVisible() also needs the ancestors to be shown, which holds because Open() has shown
        // the window. The two hidden buttons must still exist with their captions and hints.
        EXPECT_EQ(button->isVisible(), c.visible);
        EXPECT_TRUE(button->autoRaise());
        EXPECT_EQ(button->parentWidget()->objectName(), QStringLiteral("PanelBtns"));
        // Hidden buttons take no part in the order, so their position is left open.
        if (c.visible) {  // left to right, in this order
            EXPECT_GT(button->x(), lastRight);
            lastRight = button->geometry().right();
        }
    }
}

TEST_F(MainWindowTest, MenusHoldTheirEntriesShortcutsAndSeparators) {
    TKorvexQTSxPrg& w = Open();
    struct Entry {
        const char* text;  // "-" for a separator
        const char* shortcut;
        bool visible;
    };
    // The whole expected content of each menu, in order. Hidden entries are listed too, since
    // QMenu::actions() returns them along with the visible ones.
    const struct {
        const char* menu;
        std::vector<Entry> entries;
    } menus[] = {
        {"&File",
         {{"&Load Object File", "F3", true},
          {"&Save Memory to File", "F2", true},
          {"-", "", true},
          {"Show &Option Byte", "Ctrl+S", true},
          {"-", "", true},
          {"Save to Project File", "Ctrl+F2", true},
          {"Load From Project File", "Ctrl+F3", true},
          {"-", "", true},
          {"E&xit", "Ctrl+X", true}}},
        {"&Command",
         {{"&Download", "F4", true},
          {"-", "", true},
          {"&Auto Program", "F5", true},
          {"-", "", true},
          {"&Blank Check", "F7", true},
          {"&Erase Chip", "F8", true},
          {"&Programming", "F9", true},
          {"&Verification", "F10", true},
          {"-", "", true},
          {"Read Chip Check&Sum", "", true},
          {"&Read Chip ID", "Ctrl+I", false},
          {"Read Chip Memory", "F12", false},
          {"-", "", true},
          {"Do Firmware Ppgrade", "", true}}},
        {"&Help", {{"About", "F1", true}}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.menu);
        QMenu* menu = nullptr;
        // The menus are looked up by title instead of object name, so the mnemonic "&" is part of
        // the match.
        for (QMenu* candidate : w.menuBar()->findChildren<QMenu*>())
            if (candidate->title() == QString::fromUtf8(m.menu)) menu = candidate;
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        // Fatal on purpose: the loop below uses the entry's index on the action list, and a
        // shorter list would be read past its end.
        ASSERT_EQ(actions.size(), static_cast<qsizetype>(m.entries.size()));
        for (std::size_t i = 0; i < m.entries.size(); ++i) {
            const Entry& e = m.entries[i];
            QAction* a = actions[static_cast<qsizetype>(i)];
            SCOPED_TRACE(e.text);
            if (std::string(e.text) == "-") {
                EXPECT_TRUE(a->isSeparator());
                // A separator is checked for its kind and place only. The shortcut and visibility
                // written beside "-" in the table are not compared.
                continue;
            }
            EXPECT_EQ(a->text(), QString::fromUtf8(e.text));
            // An empty string gives an empty key sequence, which equals the shortcut of an action
            // that has none. Entries such as "Read Chip Check&Sum" are thereby checked to have no
            // shortcut.
            EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(e.shortcut)));
            EXPECT_EQ(a->isVisible(), e.visible);
        }
    }

    // The menu bar: two menus, two entries of its own, then Help.
    QStringList bar;
    // Captions and visibility go into two parallel lists, so one comparison each fixes count,
    // order and content. "Read Address" is in the bar's action list although it is hidden.
    QList<bool> barVisible;
    for (QAction* a : w.menuBar()->actions()) {
        bar << a->text();
        barVisible << a->isVisible();
    }
    EXPECT_EQ(bar, (QStringList{"&File", "&Command", "Start Off-line Progrm", "Read Address",
                                "&Production", "&Help"}));
    EXPECT_EQ(barVisible, (QList<bool>{true, true, true, false, true, true}));
}

TEST_F(MainWindowTest, PagesAtStartShowChipSettingAndHideEep) {
    Open();
    auto* view = Find<QTabWidget>("ViewPageCtrl");
    // A tab hidden with its visibility flag still counts and keeps its index, so the count is 3
    // although the operator sees two tabs.
    ASSERT_EQ(view->count(), 3);
    EXPECT_EQ(view->tabText(0), QStringLiteral("Chip Setting"));
    EXPECT_EQ(view->tabText(1), QStringLiteral("Main Flash"));
    EXPECT_EQ(view->tabText(2), QStringLiteral("EEP Data"));
    EXPECT_EQ(view->currentWidget(), Find<QWidget>("ChipSett"));
    EXPECT_EQ(view->widget(1), Find<QWidget>("TabSheetFlash"));
    EXPECT_EQ(view->widget(2), Find<QWidget>("TabSheetEEP"));
    EXPECT_TRUE(view->isTabVisible(1));
    EXPECT_FALSE(view->isTabVisible(2));

    auto* settings = Find<QTabWidget>("PageControlSet");
    ASSERT_EQ(settings->count(), 3);
    EXPECT_EQ(settings->currentIndex(), 0);
    EXPECT_EQ(settings->tabText(0), QStringLiteral("数量设置和芯片检测"));
    EXPECT_EQ(settings->tabText(1), QStringLiteral("信号输出控制"));
    EXPECT_EQ(settings->tabText(2), QStringLiteral("序列号设置"));
}

TEST_F(MainWindowTest, HexGridsHaveTitleRowAndColumnWidths) {
    Open();
    Find<QTabWidget>("ViewPageCtrl")->setCurrentIndex(1);
    SaveScreenshot(QStringLiteral("main_flash.png"));
    // Both grids share the same 18 columns and differ only in the width of the first one.
    for (const auto& [name, firstWidth] :
         {std::pair{"HexViewer", 70}, std::pair{"EEPDataView", 73}}) {
        SCOPED_TRACE(name);
        auto* grid = Find<QTableView>(name);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->model()->columnCount(), 18);
        // No object file has been loaded yet, so the grids have their columns but no rows.
        EXPECT_EQ(grid->model()->rowCount(), 0);
        EXPECT_EQ(grid->columnWidth(0), firstWidth);
        EXPECT_EQ(grid->columnWidth(17), 130);
        const char* digits = "0123456789ABCDEF";
        // Columns 1 to 16 are headed by one hexadecimal digit after two blanks. Column 1 shows
        // digits[0], which is "0", and column 11 shows digits[10], which is "A". Columns 0 and 17
        // stand outside this run and have widths of their own.
        for (int column = 1; column <= 16; ++column) {
            EXPECT_EQ(grid->model()->headerData(column, Qt::Horizontal).toString(),
                      QStringLiteral("  ") + QChar::fromLatin1(digits[column - 1]));
            EXPECT_EQ(grid->columnWidth(column), 25);
        }
    }
}

TEST_F(MainWindowTest, StatusBarShowsTheCorePanels) {
    TKorvexQTSxPrg& w = Open();
    const int widths[] = {130, 130, 400, 120};
    const auto& panels = w.core().StatusPanels();
    // The expected texts come from the core's panels, so the test checks that the view repeats the
    // core's state and leaves the wording to the core. Only the last panel is compared with a
    // literal below.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto* panel = w.statusBar()->findChild<QLabel*>(QStringLiteral("StatusBar1Panel%1").arg(i));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->width(), widths[i]);
        EXPECT_EQ(panel->text().toStdString(), panels[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(w.statusBar()->objectName(), QStringLiteral("StatusBar1"));
    // The on-line counter reads 0 because this window was opened without ports.
    EXPECT_EQ(w.statusBar()->findChild<QLabel*>("StatusBar1Panel3")->text(),
              QStringLiteral("联机计数器：0"));
}

TEST_F(MainWindowTest, ControlsStartAsTheOperatorExpects) {
    Open();
    // name, visible, enabled, text (caption of a check box, content of an edit)
    const struct {
        const char* name;
        bool visible;
        bool enabled;
        const char* text;
    } cases[] = {
        {"MCUNameEdit", true, true, "请选择目标MCU的型号..."},
        {"lbFlashSize", true, true, "xxxxKB"},
        {"lbEEPSize", false, true, "xxxxx"},
        {"ChkBoxBlkEr", true, true, "非空报错退出"},
        {"ChkBoxFICE", false, true, "FICE复用模式"},
        {"CheckBoxCtrl", true, true, "限制烧写总数"},
        {"ChkBoxAuto", true, true, "自动芯片检测"},
        {"ChkBoxRunSHT", false, true, "Run and then Shut"},
        {"ChkBoxVDD", true, true, "编程完成后关闭电源输出"},
        {"CheckBoxRun", true, true, "编程完成后启动芯片"},
        {"CheckBoxSN", true, true, "添加序列号功能"},
        {"SNEdit1", true, false, "0x00000000"},
        {"GainEdit", true, false, "0x01"},
        {"AddrEdit", true, false, "0x0000FFF0"},
        {"SNOrderChk", true, false, "大端模式(Big Endian)"},
        {"ChkBoxPCSN", true, false, "允许联机序列号"},
        {"ChkBoxSNDP", true, true, "序列号十进制显示"},
        {"ButtonCfgSN", true, true, "设置固定SN初始数据"},
        {"BitBtnFindDev", true, true, "查找并连接设备"},
        {"ProductEdit", false, true, ""},
        {"ButtonCfg", false, true, "Set Config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* widget = Find<QWidget>(c.name);
        ASSERT_NE(widget, nullptr);
        // isVisibleTo(parent) tells whether the control itself is hidden, whatever its page does.
        // Controls on a settings page that is not current would fail a plain isVisible() although
        // nothing hides them.
        EXPECT_EQ(widget->isVisibleTo(widget->parentWidget()), c.visible);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        QString text;
        // Of the three casts the one that fits the control supplies the text. Check boxes and push
        // buttons both come through QAbstractButton. A control of another class would leave the
        // text empty.
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(Find<QCheckBox>("ChkBoxAuto")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("ChkBoxVDD")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>("CheckBoxCtrl")->isChecked());
    EXPECT_TRUE(Find<QLineEdit>("MCUNameEdit")->isReadOnly());
    // The prompt shown at start is 14 characters long and so fits within this limit.
    EXPECT_EQ(Find<QLineEdit>("MCUNameEdit")->maxLength(), 16);
    EXPECT_TRUE(Find<QLineEdit>("MCUNameEdit")->font().bold());

    // Radio groups: captions of their items and the item checked at start.
    const struct {
        const char* group;
        std::vector<const char*> items;
        int checked;
        bool enabled;
    } groups[] = {
        {"RadioGpVoltItems", {"3.3V", "5.0V"}, 1, false},
        {"RadioGroupBitFItems", {"Slow FICE CLK", "Fast FICE CLK"}, 1, true},
        {"RadioGrpRSTItems", {"输出常低电平", "关闭输出(高阻)", "输出复位后关闭"}, 0, true},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.group);
        auto* group = Find<QButtonGroup>(g.group);
        ASSERT_NE(group, nullptr);
        // Count and ids are checked separately: the size rules out an extra button, and button(i)
        // returning an object shows that ids 0 to size - 1 are really assigned.
        ASSERT_EQ(group->buttons().size(), static_cast<qsizetype>(g.items.size()));
        for (std::size_t i = 0; i < g.items.size(); ++i) {
            QAbstractButton* item = group->button(static_cast<int>(i));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text(), QString::fromUtf8(g.items[i]));
            EXPECT_EQ(item->isEnabled(), g.enabled);
        }
        EXPECT_EQ(group->checkedId(), g.checked);
    }
    EXPECT_EQ(Find<QGroupBox>("RadioGrpRST")->title(), QStringLiteral("复位信号（RESET）"));

    // Spin fields: range, step, value at start.
    const struct {
        // SpinEditNum is the one disabled field here. It belongs to the check box CheckBoxCtrl,
        // which starts unchecked, and is enabled together with it.
        const char* name;
        int minimum, maximum, step, value;
        bool visible, enabled;
    } spins[] = {
        {"SpinEditNum", 0, 999999999, 100, 0, true, false},
        {"SpinEditIn", 300, 1500, 10, 500, true, true},
        {"SpinEditOut", 300, 2000, 10, 500, true, true},
        {"SpinEditRTM", 100, 2000, 10, 500, false, true},
        {"SpinEditVddTim", 10, 2000, 10, 100, true, true},
        {"SpinEditPwDnTim", 10, 1000, 10, 100, true, true},
    };
    for (const auto& s : spins) {
        SCOPED_TRACE(s.name);
        auto* spin = Find<QSpinBox>(s.name);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->minimum(), s.minimum);
        EXPECT_EQ(spin->maximum(), s.maximum);
        EXPECT_EQ(spin->singleStep(), s.step);
        EXPECT_EQ(spin->value(), s.value);
        EXPECT_EQ(spin->isVisibleTo(spin->parentWidget()), s.visible);
        EXPECT_EQ(spin->isEnabled(), s.enabled);
    }
}

TEST_F(MainWindowTest, ValuesAtTheTopOfASpinRangeShowInFull) {
    Open();
    // A text limit shorter than the range would show 999999999 as 99999999.
    for (const auto& [name, top] :
         {std::pair{"SpinEditNum", 999999999}, std::pair{"SpinEditPwDnTim", 1000}}) {
        auto* spin = Find<QSpinBox>(name);
        // Set by program, the value itself would be right even if the text were cut, so the
        // comparison has to be made on the text.
        spin->setValue(top);
        EXPECT_EQ(spin->text(), QString::number(top)) << name;
    }
}

// Every control kxcli's --set takes has its field on the window, and the two take the same
// values: the check box, the radio group's items, the spin field's range and typing limit,
// the number field's typing limit and the texts its validator lets stand.
TEST_F(MainWindowTest, SettingsFieldsTakeWhatTheControlTableAllows) {
    TKorvexQTSxPrg& w = Open();
    // What stands in the emptied field after the operator types text into it.
    const auto typed = [](QWidget* field, QLineEdit* edit, const QString& text) {
        // Several fields start disabled, and a disabled widget takes no key presses. The text is
        // typed key by key instead of set, so that the length limit and the validator act as they
        // do for an operator. For a spin field the keys go to the spin box, while the result is
        // read from the line edit inside it.
        field->setEnabled(true);
        edit->clear();
        QTest::keyClicks(field, text);
        return edit->text();
    };
    // Driven by the table itself, so a control added there is tested at once and fails here until
    // the window has a matching field.
    for (const kx::ControlInfo& c : kx::ControlTable()) {
        const QString name =
            QString::fromUtf8(c.name.data(), static_cast<qsizetype>(c.name.size()));
        SCOPED_TRACE(c.name);
        // One character more than the field may hold. With a maxLength of 10 this is eleven ones,
        // and ten must remain after typing.
        const QString tooLong(c.maxLength + 1, QLatin1Char('1'));
        switch (c.kind) {
            case kx::ControlKind::CheckBox: {
                auto* box = w.findChild<QCheckBox*>(name);
                ASSERT_NE(box, nullptr);
                EXPECT_TRUE(box->isCheckable());
                EXPECT_EQ(c.minimum, 0);
                EXPECT_EQ(c.maximum, 1);
                break;
            }
            case kx::ControlKind::RadioGroup: {
                // The button group is an object of its own beside the visible group box, named
                // after it with "Items" appended: "RadioGrpRST" has "RadioGrpRSTItems".
                auto* group = w.findChild<QButtonGroup*>(name + QStringLiteral("Items"));
                ASSERT_NE(group, nullptr);
                // Both ends of the range count as items, so a range of 0 to 2 asks for three
                // buttons with the ids 0, 1 and 2.
                EXPECT_EQ(group->buttons().size(), c.maximum - c.minimum + 1);
                for (auto item = c.minimum; item <= c.maximum; ++item)
                    EXPECT_NE(group->button(static_cast<int>(item)), nullptr) << item;
                break;
            }
            case kx::ControlKind::Spin: {
                auto* spin = w.findChild<QSpinBox*>(name);
                ASSERT_NE(spin, nullptr);
                // QAbstractSpinBox::lineEdit() is protected, so the inner edit is fetched as a
                // child object.
                auto* edit = spin->findChild<QLineEdit*>();
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(spin->minimum(), c.minimum);
                EXPECT_EQ(spin->maximum(), c.maximum);
                // A maxLength of 0 means the table gives no typing limit, and the check is left
                // out.
                if (c.maxLength > 0) {
                    EXPECT_EQ(typed(spin, edit, tooLong).size(), c.maxLength);
                }
                // Both ends are taken and shown in full, one past either is not: here as
                // by --set.
                for (const auto value : {c.minimum - 1, c.minimum, c.maximum, c.maximum + 1}) {
                    // setValue() clamps to the range. With 300 to 1500, setting 299 leaves 300 and
                    // setting 1501 leaves 1500, so the value read back differs from the one set
                    // exactly when it was out of range. CheckControlValue must return an empty
                    // string for the two ends and a message for the two values outside.
                    spin->setValue(static_cast<int>(value));
                    EXPECT_EQ(spin->value() == value,
                              kx::CheckControlValue(c, std::to_string(value)).empty())
                        << value;
                    EXPECT_EQ(spin->text(), QString::number(spin->value())) << value;
                }
                break;
            }
            case kx::ControlKind::Number: {
                auto* edit = w.findChild<QLineEdit*>(name);
                ASSERT_NE(edit, nullptr);
                EXPECT_EQ(edit->maxLength(), c.maxLength);
                EXPECT_EQ(typed(edit, edit, tooLong).size(), c.maxLength);
                // The validator turns each of these letters away as it is typed, so the field
                // stays empty. "0x" has to stand, since it is the beginning of a number and
                // refusing it would make hexadecimal input impossible to type.
                EXPECT_EQ(typed(edit, edit, QStringLiteral("abc")), QString());
                EXPECT_EQ(typed(edit, edit, QStringLiteral("0x")), QStringLiteral("0x"));
                const QValidator* validator = edit->validator();
                ASSERT_NE(validator, nullptr);
                // The limit and the value just above it in hexadecimal. For a maximum of 255 the
                // probes become 255, 256, 0xFF, $FF and 0x100, so both notations are tried on
                // either side of the edge.
                const QString top = QString::number(c.maximum, 16).toUpper();
                const QString over = QString::number(c.maximum + 1, 16).toUpper();
                for (const QString& probe :
                     {QStringLiteral("0"), QString::number(c.maximum),
                      QString::number(c.maximum + 1), QStringLiteral("0x") + top,
                      QStringLiteral("$") + top, QStringLiteral("0x") + over, QStringLiteral("-1"),
                      QStringLiteral("+1"), QStringLiteral("abc"), QStringLiteral("0x"),
                      QString()}) {
                    // validate() takes the text by reference and may change it, hence the copy:
                    // the probe itself is still needed for the comparison and the failure message.
                    QString text = probe;
                    int pos = 0;
                    // Only Acceptable counts as taken. Intermediate is fine while typing, but the
                    // command line is given a finished text, so there it must match a refusal.
                    EXPECT_EQ(validator->validate(text, pos) == QValidator::Acceptable,
                              kx::CheckControlValue(c, probe.toStdString()).empty())
                        << probe.toStdString();
                }
                break;
            }
        }
    }
}

TEST_F(MainWindowTest, CheckBoxesEnableTheirFields) {
    Open();
    auto* autoDetect = Find<QCheckBox>("ChkBoxAuto");
    auto* in = Find<QSpinBox>("SpinEditIn");
    auto* out = Find<QSpinBox>("SpinEditOut");
    // The box is clicked with the mouse below, so its page is made the current one first.
    Find<QTabWidget>("PageControlSet")->setCurrentIndex(0);
    // The box starts checked, so the first click switches it off and both fields with it, and the
    // second restores the state at start.
    QTest::mouseClick(autoDetect, Qt::LeftButton);
    EXPECT_FALSE(autoDetect->isChecked());
    EXPECT_FALSE(in->isEnabled());
    EXPECT_FALSE(out->isEnabled());
    QTest::mouseClick(autoDetect, Qt::LeftButton);
    EXPECT_TRUE(in->isEnabled());
    EXPECT_TRUE(out->isEnabled());

    // Setting the box by program runs the same handler.
    auto* limit = Find<QCheckBox>("CheckBoxCtrl");
    limit->setChecked(true);
    EXPECT_TRUE(Find<QSpinBox>("SpinEditNum")->isEnabled());
    limit->setChecked(false);
    EXPECT_FALSE(Find<QSpinBox>("SpinEditNum")->isEnabled());

    // These five controls are disabled at start because this box is unchecked then. They are
    // tested as a set, so one that is forgotten in the handler is named in the failure.
    Find<QCheckBox>("CheckBoxSN")->setChecked(true);
    for (const char* name : {"SNEdit1", "GainEdit", "AddrEdit", "SNOrderChk", "ChkBoxPCSN"})
        EXPECT_TRUE(Find<QWidget>(name)->isEnabled()) << name;
}

TEST_F(MainWindowTest, LogRendersTheCoreLinesInBlueSerif) {
    TKorvexQTSxPrg& w = Open();
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->font().family(), QStringLiteral("Noto Serif CJK SC"));
    EXPECT_EQ(memo->font().pixelSize(), 12);
    EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_EQ(memo->geometry().topLeft(), QPoint(360, 35));
    EXPECT_EQ(memo->width(), 431);

    // The lines go into the core's log, not into the memo. The test therefore also covers the way
    // from the core through the window's notification to the view.
    w.core().Log().LogLine("追加一行");
    w.core().Log().LogChannelLine(3, "找到设备：Korvex200QTS!");
    QStringList expected;
    // The expected text is built from the core's own lines, so whatever the log puts in front of a
    // message is compared too, without being spelled out here.
    for (const std::string& line : w.core().Log().Lines()) expected << QString::fromStdString(line);
    // Every line of the log, the empty first line of start-up included.
    EXPECT_EQ(memo->toPlainText(), expected.join('\n'));
    // One text block for each line. A line break slipped in while appending would make the count
    // larger than the number of lines.
    EXPECT_EQ(memo->document()->blockCount(), expected.size());

    auto* panel = Find<QLabel>("InfoPanel");
    EXPECT_EQ(panel->text(), QStringLiteral("Device = ??????"));
    EXPECT_TRUE(panel->font().bold());
    EXPECT_EQ(panel->size(), QSize(434, 29));
}

TEST_F(MainWindowTest, CopyInformationCopiesTheSelectionOnly) {
    TKorvexQTSxPrg& w = Open();
    w.core().Log().LogLine("first line");
    w.core().Log().LogLine("second line");
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    auto* copy = Find<QAction>("CopytoCli1");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Information"));

    const QString text = memo->toPlainText();
    // The selection starts at the end of the first message and is 12 characters long. "line" and
    // the line break take five of them and the other seven come from the next line, so the copied
    // text spans a break.
    const qsizetype from = text.indexOf(QStringLiteral("line\n"));
    ASSERT_GE(from, 0);
    QTextCursor cursor(memo->document());
    cursor.setPosition(static_cast<int>(from));
    cursor.setPosition(static_cast<int>(from + 12), QTextCursor::KeepAnchor);
    // A QTextCursor is a separate object. Moving it changes nothing in the memo until it is handed
    // back with setTextCursor().
    memo->setTextCursor(cursor);
    // A known text is placed on the clipboard first, so that a copy that did nothing cannot pass
    // on what an earlier step left there.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(from, 12));
    // QTextCursor::selectedText() separates paragraphs with U+2029 instead of a newline. The
    // clipboard has to hold an ordinary line break for other programs.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains('\n'));

    // Nothing selected: the clipboard keeps what it had.
    cursor.clearSelection();
    // clearSelection() acted on the local cursor only, so it has to be set on the memo again for
    // the selection to go.
    memo->setTextCursor(cursor);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(MainWindowTest, ClearInformationEmptiesTheLog) {
    TKorvexQTSxPrg& w = Open();
    auto* clear = Find<QAction>("ClearInformation1");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear Information"));
    clear->trigger();
    // The core's list is emptied as well as the view. Were only one of them cleared, the two would
    // disagree from here on.
    EXPECT_TRUE(w.core().Log().Lines().empty());
    EXPECT_TRUE(Find<QPlainTextEdit>("InfoMemo")->toPlainText().isEmpty());
    w.core().Log().LogLine("after");
    // The first line after clearing takes the place of the empty block that an empty document
    // still has, so no blank line is left above it.
    EXPECT_EQ(Find<QPlainTextEdit>("InfoMemo")->document()->blockCount(), 1);
}

// A long run: the view keeps the latest lines only (the run log file has them all), says so,
// keeps no undo history of them, and "Copy Information" copies from what it holds.
TEST_F(MainWindowTest, LogViewKeepsTheLatestLines) {
    TKorvexQTSxPrg& w = Open();
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    EXPECT_TRUE(memo->toolTip().contains(QStringLiteral("older lines are in the run log file")))
        << memo->toolTip().toStdString();
    // A long run's lines, put into the view in one go (line by line takes seconds), then the
    // last few the way the log appends them.
    const int n = TKorvexQTSxPrg::kLogViewLines + 5;
    QStringList bulk;
    for (int i = 0; i < n - 5; ++i) bulk << QStringLiteral("line %1").arg(i);
    memo->appendPlainText(bulk.join('\n'));
    // Calls the window's log notification directly, so these lines reach the view without being
    // stored in the core's log.
    for (int i = n - 5; i < n; ++i) w.OnLogLine("line " + std::to_string(i), 0, {});
    EXPECT_EQ(memo->document()->blockCount(), TKorvexQTSxPrg::kLogViewLines);
    EXPECT_EQ(memo->document()->firstBlock().text(), QStringLiteral("line 5"));
    EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("line 100004"));
    EXPECT_FALSE(memo->document()->isUndoRedoEnabled());

    memo->selectAll();
    Find<QAction>("CopytoCli1")->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("line 5\nline 6\n")));
    EXPECT_TRUE(copied.endsWith(QStringLiteral("\nline 100004")));
}

// Reading back during production: scrolled up, the view stays on the lines being read while
// units report, and "▼ new lines" tells of lines below; the control, the End key or scrolling
// to the end by hand follow the end again.
TEST_F(MainWindowTest, LogFollowsItsEndOnlyWhileTheViewIsAtItsEnd) {
    TKorvexQTSxPrg& w = Open();
    kx::MessageLog& log = w.core().Log();
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    auto* newLines = Find<QToolButton>("LogNewLines");
    QScrollBar* bar = memo->verticalScrollBar();
    // Chips of an automatic run, one step of one channel a line.
    const char* const steps[] = {"芯片查空......",
                                 "芯片 ：芯片为空！",
                                 "芯片 ：开始芯片编程...",
                                 "芯片 ：编程操作成功！",
                                 "芯片 ：开始Flash数据校验......",
                                 "Verify Success : Chip CRC16 is 0x0E70."};
    // Kept outside the lambda so that each batch goes on where the last one stopped.
    int step = 0;
    const auto unitsReport = [&](int lines) {
        // Six lines make one chip and the channel changes after each chip: steps 0 to 5 are
        // channel 1, steps 6 to 11 channel 2, and step 48 is back at channel 1.
        for (int i = 0; i < lines; ++i, ++step)
            log.LogChannelLine(step / 6 % 8 + 1, steps[step % 6]);
    };
    const auto atEnd = [bar] { return bar->value() == bar->maximum(); };
    // The text of the line at the top of the viewport. It is compared along with the scroll value,
    // because what matters is that the lines being read stay where they are.
    const auto topLine = [memo] { return memo->cursorForPosition(QPoint(4, 4)).block().text(); };

    unitsReport(120);
    // Without a scroll range, value and maximum would both be 0 and "at the end" would hold
    // whatever the view did.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(atEnd());
    EXPECT_FALSE(newLines->isVisible());

    const struct {
        const char* what;
        std::function<void()> follow;
    } ways[] = {
        {"the control", [newLines] { QTest::mouseClick(newLines, Qt::LeftButton); }},
        {"the End key", [memo] { QTest::keyClick(memo, Qt::Key_End); }},
        {"scrolling to the end", [bar] { bar->setValue(bar->maximum()); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        // One screenshot is enough, so only the first way takes it.
        const bool first = &way == &ways[0];
        bar->setValue(bar->maximum() / 2);  // the operator scrolls up to read
        const QString reading = topLine();
        const int value = bar->value();
        unitsReport(30);
        EXPECT_EQ(topLine(), reading);
        EXPECT_EQ(bar->value(), value);
        EXPECT_TRUE(newLines->isVisible());
        EXPECT_EQ(newLines->text(), QStringLiteral("▼ new lines"));
        // Inside the log, at its lower right corner.
        EXPECT_TRUE(memo->viewport()->geometry().contains(newLines->geometry()));
        if (first) SaveScreenshot(QStringLiteral("log_new_lines.png"));
        // Getting to the end once is not enough. The six lines reported afterwards show that the
        // view has taken up following again and was not merely scrolled.
        way.follow();
        EXPECT_TRUE(atEnd());
        EXPECT_FALSE(newLines->isVisible());
        unitsReport(6);
        EXPECT_TRUE(atEnd()) << "follows again";
        EXPECT_EQ(memo->document()->lastBlock().text(), QString::fromStdString(log.Lines().back()));
    }

    // Clearing the log leaves nothing to come back to.
    bar->setValue(0);
    unitsReport(6);
    // Fatal, because the check after the clearing means nothing unless the control was showing
    // before it.
    ASSERT_TRUE(newLines->isVisible());
    Find<QAction>("ClearInformation1")->trigger();
    EXPECT_FALSE(newLines->isVisible());
    // Enough new lines to fill the view again. They show that the clearing also ended the
    // scrolled-up state, so the log follows its end from the first new line.
    unitsReport(60);
    EXPECT_TRUE(atEnd());
}

// Records the key presses that reach a control.
class KeyRecorder : public QObject {
  public:
    std::vector<int> keys;
    // Sees an event before the control does. Returning false passes it on, so recording does not
    // change what the control does with the key; true would swallow it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
};

TEST_F(MainWindowTest, EnterAndSpaceReachTheFocusedControl) {
    TKorvexQTSxPrg& w = Open();
    w.activateWindow();
    auto* combo = Find<QComboBox>("ComboBoxCOM");
    combo->setFocus();
    // Focus depends on the window being active, and activation arrives through the event loop, so
    // it is waited for.
    ASSERT_TRUE(WaitUntil([combo] { return combo->hasFocus(); }));
    KeyRecorder recorder;
    combo->installEventFilter(&recorder);
    QTest::keyClick(combo, Qt::Key_Return);
    QTest::keyClick(combo, Qt::Key_Space);
    // Return and the keypad's Enter are different key codes in Qt, so both are sent. The recorded
    // list is compared as a whole, so a key caught on its way by a window-wide shortcut or filter
    // would be missing from it.
    QTest::keyClick(combo, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(recorder.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter}));
    combo->removeEventFilter(&recorder);
}

TEST_F(MainWindowTest, AboutShowsProductAndVersion) {
    TKorvexQTSxPrg& w = Open();
    QStringList labels;
    bool hasOk = false;
    // The dialog is modal and trigger() returns only once it is closed, so its contents are
    // collected from this callback while it is open.
    answerer_.inspect = [&](QDialog& dialog) {
        for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            hasOk = hasOk || button->text() == QStringLiteral("OK");
    };
    Find<QAction>("About1")->trigger();
    // Fatal, since back() on an empty list would be undefined.
    ASSERT_FALSE(answerer_.titles.empty());
    EXPECT_EQ(answerer_.titles.back(), QStringLiteral("About"));
    EXPECT_TRUE(labels.contains(QStringLiteral("Korvex200QTS Flash MCU Programmer")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Version V1.2")));
    EXPECT_TRUE(hasOk);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, DeferredSearchRunsOnceAfterStartUp) {
    TKorvexQTSxPrg& w = Open(2);
    auto* timer1 = Find<QTimer>("Timer1");
    auto* timer2 = Find<QTimer>("Timer2");
    // Timer1 runs before and after the search, while Timer2 has stopped by the time the search is
    // done. This is how the test tells that the search is not started again.
    EXPECT_TRUE(timer1->isActive());
    EXPECT_EQ(timer1->interval(), 10);
    EXPECT_EQ(timer2->interval(), 100);
    EXPECT_TRUE(WaitUntil([&w] { return !w.core().Startup().searchPending; }));
    EXPECT_FALSE(timer2->isActive());
    EXPECT_TRUE(timer1->isActive());
}

TEST_F(MainWindowTest, ExitClosesTheWindowAndWritesTheRunLog) {
    TKorvexQTSxPrg& w = Open();
    // Gives the run log something to hold before the window closes.
    for (int i = 0; i < 8; ++i) w.core().Log().LogLine("line " + std::to_string(i));
    Find<QToolButton>("SpdBtnExit")->click();
    EXPECT_FALSE(w.isVisible());
    // The log is looked for under the start directory, and exactly one file is expected for the
    // one run.
    const QStringList logs = QDir(dir_.filePath("Log")).entryList({"VozIRID*.log"}, QDir::Files);
    EXPECT_EQ(logs.size(), 1);
}

// Bytes that reached the far side of a pseudo-terminal within limitMs (at most want of them).
std::vector<std::uint8_t> ReadFromPty(int master, std::size_t want, int limitMs) {
    std::vector<std::uint8_t> bytes;
    // The limit bounds the whole call, not a single read. Fewer bytes than wanted may come back,
    // and a caller that expects silence gets an empty vector once the time is up.
    QDeadlineTimer deadline(limitMs);
    while (bytes.size() < want && !deadline.hasExpired()) {
        pollfd p{master, POLLIN, 0};
        // The wait is kept to 5 ms so that the event loop below gets its turn often. Blocking here
        // for the full limit would stop the very port whose bytes are awaited. An interrupted poll
        // takes the same path and is tried again.
        if (::poll(&p, 1, 5) <= 0) {
            QCoreApplication::processEvents();  // the window's port writes from the event loop
            continue;
        }
        std::uint8_t chunk[64];
        // Asks for no more than is still missing, so the result cannot grow beyond `want`.
        // Anything sent after that stays in the terminal unread.
        const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, want - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

// The deferred search visits exactly the channels the settings file binds: with DEV1 and DEV3
// only, unit 3 gets its sync request too and no box shows. A port that cannot be opened is
// named in the box with the reason, and the search stops there.
TEST_F(MainWindowTest, SearchVisitsTheChannelsTheSettingsFileBinds) {
    const std::vector<std::uint8_t> sync = {0xC0, 0xA3, 0xA5, 0x35, 0xC0,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // None leaves channel 2 out of the settings file, Missing binds it to a path that does not
    // exist, and Busy to a port that is already open.
    enum class Dev2 { None, Missing, Busy };
    const struct {
        const char* what;
        Dev2 dev2;
        std::vector<bool> synced;  // channels 1 … 3
        QString box;               // "%1": the port of DEV2
    } cases[] = {
        {"DEV1 and DEV3", Dev2::None, {true, false, true}, {}},
        {"DEV2 missing",
         Dev2::Missing,
         {true, false, false},
         QStringLiteral("Error opening serial port %1: no such port (unit unplugged, or a wrong "
                        "name in ConfigKxg.ini)")},
        {"DEV2 held by another program",
         Dev2::Busy,
         {true, false, false},
         QStringLiteral("Error opening serial port %1: in use by another program")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, because the settings file differs and a start directory
        // serves one window at a time. It is removed at the end of the round, after the working
        // directory has been set back.
        QTemporaryDir dir;
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        std::vector<std::unique_ptr<PseudoTerminal>> units;
        // These terminals do not go through Open(), so they are not offered as extra ports. The
        // window learns of them from the paths in the settings file alone.
        for (int i = 0; i < 3; ++i) units.push_back(std::make_unique<PseudoTerminal>());
        // Built in each case but opened only for Busy. QSerialPort opens a port for exclusive use,
        // so the window's own attempt then fails. Being declared after `units`, it closes its port
        // before the terminals go.
        QSerialPort holder(QString::fromStdString(units[1]->path));
        QString dev2;
        if (c.dev2 == Dev2::Missing) dev2 = dir.filePath(QStringLiteral("ttyGone"));
        if (c.dev2 == Dev2::Busy) {
            dev2 = QString::fromStdString(units[1]->path);
            ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
        }
        {
            // The enclosing block closes the file, which writes its buffer out before the window
            // is built and reads it.
            QFile ini(dir.filePath(QStringLiteral("ConfigKxg.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            QString text = QStringLiteral("Korvex200QTS\n[Connection]\nDEV1=%1\n")
                               .arg(QString::fromStdString(units[0]->path));
            // Without a device no DEV2 line is written at all, so DEV1 is followed directly by
            // DEV3.
            if (!dev2.isEmpty()) text += QStringLiteral("DEV2=%1\n").arg(dev2);
            text += QStringLiteral("DEV3=%1\n").arg(QString::fromStdString(units[2]->path));
            ini.write(text.toUtf8());
        }
        // Boxes of the previous case would otherwise be counted again.
        answerer_.texts.clear();
        if (c.dev2 == Dev2::Busy) {
            answerer_.inspect = [](QDialog& d) {
                QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
                d.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/port_in_use_box.png"));
            };
        }
        TKorvexQTSxPrg& w = Open();
        ASSERT_TRUE(WaitUntil([&w] { return !w.core().Startup().searchPending; }));
        answerer_.inspect = nullptr;
        for (int ch = 1; ch <= 3; ++ch) {
            const bool synced = c.synced[static_cast<std::size_t>(ch - 1)];
            // A channel that must be synced may take up to 5 seconds but returns as soon as its
            // ten bytes are in. A silent one has to wait its limit out, so it is given only 100
            // ms. In the cases with a failing DEV2, channel 3 is bound and still gets nothing,
            // because the search has stopped before it.
            const auto bytes = ReadFromPty(units[static_cast<std::size_t>(ch - 1)]->master,
                                           sync.size(), synced ? 5000 : 100);
            EXPECT_EQ(bytes, synced ? sync : std::vector<std::uint8_t>{}) << "channel " << ch;
        }
        const std::vector<QString> boxes =
            c.box.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.box.arg(dev2)};
        EXPECT_EQ(BoxesBut(kNoFirmwareBox), boxes);
        // The window has to be gone before the next round builds one, and before `units` closes
        // the terminals its ports are on.
        window_->close();
        window_.reset();
        QDir::setCurrent(oldDir_);
    }
}

// One window per start directory: a second window on the folder says that another instance
// uses it and closes without starting up; the first one goes on, and once it has closed the
// folder is free again.
TEST_F(MainWindowTest, SecondWindowOnTheStartDirectoryIsRefused) {
    TKorvexQTSxPrg& first = Open();
    answerer_.inspect = [](QDialog& d) {
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        d.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/second_instance.png"));
    };
    auto second = std::make_unique<TKorvexQTSxPrg>();
    second->show();
    // The refusal comes from the event loop after show(), so both the flag and the closing are
    // waited for.
    ASSERT_TRUE(WaitUntil([&second] { return second->StartRefused(); }));
    EXPECT_TRUE(WaitUntil([&second] { return !second->isVisible(); }));
    answerer_.inspect = nullptr;
    EXPECT_FALSE(second->StartupDone());
    EXPECT_TRUE(second->core().Log().Lines().empty()) << "no start-up, no search";
    // Both windows live in this test process, so the process named in the message is the test's
    // own.
    const QString expected =
        QStringLiteral(
            "Another instance is using this start directory: %1 (process %2). Close "
            "it, or start this one in another folder.")
            .arg(QDir::toNativeSeparators(dir_.path()))
            .arg(QCoreApplication::applicationPid());
    EXPECT_EQ(BoxesBut(kNoFirmwareBox), std::vector<QString>{expected});
    EXPECT_TRUE(first.isVisible());
    // The refused window is destroyed while the first still runs. The folder becoming free below
    // is then due to the first window alone.
    second.reset();

    first.core().Log().LogLine("the first window goes on");
    window_->close();
    window_.reset();
    // The refusal's box has been checked and is dropped, so that the last expectation sees only
    // what the third window shows.
    answerer_.texts.clear();
    TKorvexQTSxPrg& third = Open();
    EXPECT_FALSE(third.StartRefused());
    EXPECT_TRUE(third.StartupDone());
    EXPECT_TRUE(BoxesBut(kNoFirmwareBox).empty());
}

// The number of usable ports decides four or eight gauges and the height of the log.
struct GaugeLayoutCase {
    // The number of ports offered and the layout it must lead to. `tops` gives the y position of
    // each visible gauge in order and is indexed by gauge, so it needs visibleGauges entries.
    int ports;
    int visibleGauges;
    std::vector<int> tops;
    // The log starts at y = 35 and must end above the first gauge. With eight gauges 35 + 278 is
    // 313, just above 317; with four gauges 35 + 356 is 391, just above 393.
    int logHeight;
    const char* screenshot;
};

// GoogleTest finds this by argument lookup and uses it to describe the parameter in its output,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const GaugeLayoutCase& c, std::ostream* os) { *os << c.ports << " ports"; }

// Joins the window fixture with a test parameter, so the parameterised test can use Open() and
// Find() like the others.
class GaugeLayoutTest : public MainWindowTest,
                        public ::testing::WithParamInterface<GaugeLayoutCase> {};

TEST_P(GaugeLayoutTest, GaugesAndLogFollowThePortCount) {
    const GaugeLayoutCase& c = GetParam();
    TKorvexQTSxPrg& w = Open(c.ports);
    EXPECT_EQ(Find<QComboBox>("ComboBoxCOM")->count(), c.ports);
    EXPECT_EQ(Find<QPlainTextEdit>("InfoMemo")->height(), c.logHeight);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i + 1);
        // The QByteArray behind constData() is a temporary that lives until the end of the full
        // expression, so the pointer is valid for the whole call to Find().
        auto* gauge = Find<TGauge>(QStringLiteral("Gauge%1").arg(i + 1).toLatin1().constData());
        ASSERT_NE(gauge, nullptr);
        // The gauges beyond the visible ones exist as widgets too and are merely hidden. Their
        // geometry is left unchecked.
        EXPECT_EQ(gauge->isVisible(), i < c.visibleGauges);
        if (i < c.visibleGauges) {
            EXPECT_EQ(gauge->geometry(), QRect(358, c.tops[static_cast<std::size_t>(i)], 435, 18));
        }
    }

    // A gauge draws what its channel holds: colour, position and maximum.
    kx::Gauge g = w.core().Channel(2).gauge();
    // g is a copy, so these changes reach the channel only through ShowGauge(), and the window
    // draws them after Changed(). A position of 50 out of 200 must come out as 25 percent.
    g.maximum = 200;
    g.position = 50;
    g.colour = kx::GaugeColour::Red;
    w.core().Channels().ShowGauge(2, g);
    w.Changed(kx::View::Gauges);
    auto* gauge2 = Find<TGauge>("Gauge2");
    EXPECT_EQ(gauge2->PercentDone(), 25);
    EXPECT_EQ(gauge2->ForeColor(), QColor(Qt::red));
    EXPECT_FALSE(gauge2->isEnabled());
    kx::Gauge full = w.core().Channel(1).gauge();
    full.position = 100;
    w.core().Channels().ShowGauge(1, full);
    w.Changed(kx::View::Gauges);
    SaveScreenshot(QString::fromLatin1(c.screenshot));
}

using kxtest::ReportFrame;

// Eight units on pseudo-terminals programming on their own after the off-line start: each
// gauge names its channel and shows the counts of its unit's reports.
TEST_F(MainWindowTest, GaugesShowTheirChannelAndProductionCounts) {
    TKorvexQTSxPrg& w = Open(8);
    kx::Core& core = w.core();
    // The search uses the same ports, so production is started only after it has finished.
    ASSERT_TRUE(WaitUntil([&core] { return !core.Startup().searchPending; }));
    ASSERT_TRUE(core.Job().SelectChipByName("FU6863L"));
    {
        QFile image(dir_.filePath("app.bin"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // A pattern that is easy to tell from blank memory. The product is cut to one byte, so
        // index 20 gives 260 and is stored as 4. As 13 is odd, each run of 256 bytes holds every
        // byte value once.
        for (int i = 0; i < 4096; ++i) image.putChar(static_cast<char>(i * 13));
    }
    // The offset dialog is answered with OK on its initial 0.
    ASSERT_TRUE(core.Image().OpenObjectFile(dir_.filePath("app.bin").toStdString()));
    Find<QAction>("StartOfflineProgrm1")->trigger();

    // Per channel: chips reported good, then bad, then the progress of a chip in the works
    // (0: none). Channel 8 is on its first chip, so it has no counts to show yet.
    const struct {
        int ok, ng;
        std::uint16_t progress;
    } work[kx::kChannels] = {{12, 0, 40}, {11, 1, 0},  {9, 2, 90},  {12, 0, 0},
                             {10, 3, 0},  {12, 1, 64}, {7, 0, 120}, {0, 0, 20}};
    for (int c = 1; c <= kx::kChannels; ++c) {
        const auto& unit = work[c - 1];
        // The terminal is matched by path, so the test does not rely on channels being given their
        // ports in the order the terminals were made.
        const auto pty = std::find_if(ptys_.begin(), ptys_.end(), [&](const auto& p) {
            return p->path == core.Channel(c).PortName();
        });
        ASSERT_TRUE(pty != ptys_.end()) << c;
        std::vector<std::uint8_t> bytes;
        const auto add = [&bytes](const std::vector<std::uint8_t>& frame) {
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        };
        // A finished chip is a 0x10 frame followed by a 0xF0 frame with its result, 0x06 for good
        // and 0x31 for bad. The good chips come first, so a unit with any bad chip ends on a bad
        // one. The colour check at the end depends on this.
        for (int i = 0; i < unit.ok + unit.ng; ++i) {
            add(ReportFrame(0x10));
            add(ReportFrame(0xF0, i < unit.ok ? 0x06 : 0x31));
        }
        // A chip still being worked on has a 0x10 frame and two progress frames out of 128, the
        // first at 0, but no 0xF0 frame. It therefore adds nothing to the counts.
        if (unit.progress > 0) {
            add(ReportFrame(0x10));
            add(ReportFrame(0x40, 0, 0, 128));
            add(ReportFrame(0x40, 0, unit.progress, 128));
        }
        ASSERT_EQ(::write((*pty)->master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // A unit that has not finished a chip has an empty label instead of zeros, as channel 8 shows.
    const auto counts = [](int ok, int ng) {
        return ok + ng == 0 ? QString() : QStringLiteral("OK=%1, NG=%2").arg(ok).arg(ng);
    };
    const auto gauge = [this](int c) {
        return Find<TGauge>(QStringLiteral("Gauge%1").arg(c).toLatin1().constData());
    };
    // Polls until the gauges of all channels match, since the eight units' reports arrive through
    // the event loop in no fixed order. The gauge stands 2 above the reported progress: 40 on
    // channel 1 must show as 42.
    ASSERT_TRUE(WaitUntil([&] {
        for (int c = 1; c <= kx::kChannels; ++c) {
            const auto& unit = work[c - 1];
            if (gauge(c)->RightLabel() != counts(unit.ok, unit.ng) ||
                (unit.progress > 0 && gauge(c)->Progress() != unit.progress + 2u))
                return false;
        }
        return true;
    }));
    for (int c = 1; c <= kx::kChannels; ++c) {
        SCOPED_TRACE(c);
        const auto& unit = work[c - 1];
        TGauge* g = gauge(c);
        EXPECT_EQ(g->LeftLabel(), QStringLiteral("Channel %1").arg(c));
        // A chip in the works draws blue; a finished unit keeps the colour of its last chip.
        const bool lastBad = unit.progress == 0 && unit.ng > 0;
        // Red is expected for channels 2 and 5, whose last chip was bad. Channels 3 and 6 have bad
        // chips as well but are working on a new one, so they are blue.
        EXPECT_EQ(g->ForeColor(), lastBad ? QColor(Qt::red) : QColor(Qt::blue));
        EXPECT_EQ(core.Channel(c).OkCount(), static_cast<std::uint32_t>(unit.ok));
    }
    SaveScreenshot(QStringLiteral("main_window_production.png"));
}

// Off-line production on two pseudo-terminal units, started from the menu; `reports` are
// written by channel 1's unit.
void StartProduction(TKorvexQTSxPrg& w, const QString& dir) {
    kx::Core& core = w.core();
    // GoogleTest's fatal assertions leave the function with a plain return, which is why this
    // helper returns void. The order is fixed: the search must be over, then the chip type is
    // chosen, then the image is loaded, and only then is production started.
    ASSERT_TRUE(WaitUntil([&core] { return !core.Startup().searchPending; }));
    ASSERT_TRUE(core.Job().SelectChipByName("FU6863L"));
    {
        QFile image(dir + QStringLiteral("/app.bin"));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4096; ++i) image.putChar(static_cast<char>(i * 13));
    }
    ASSERT_TRUE(core.Image().OpenObjectFile((dir + QStringLiteral("/app.bin")).toStdString()));
    w.findChild<QAction*>(QStringLiteral("StartOfflineProgrm1"))->trigger();
    // Both channels must have gone into off-line mode before a test plays a unit's reports, or the
    // reports would meet a channel that is not expecting them.
    ASSERT_TRUE(core.Channel(1).OfflineRunning());
    ASSERT_TRUE(core.Channel(2).OfflineRunning());
}

std::string RecordText(const QString& dir) {
    std::string text;
    // Joins the text of the record files in the Log folder. With no folder or no file yet the
    // result is empty, so a caller's search simply finds nothing.
    for (const QFileInfo& file :
         QDir(dir + QStringLiteral("/Log")).entryInfoList({QStringLiteral("records-*.csv")})) {
        QFile f(file.filePath());
        if (f.open(QIODevice::ReadOnly)) text += f.readAll().toStdString();
    }
    return text;
}

// Closing while a unit has a chip in the works asks first (No the default); No leaves the
// window and the units working, Yes records the chip cut off before the program ends.
TEST_F(MainWindowTest, ClosingAsksWhileChipsAreInTheWorks) {
    TKorvexQTSxPrg& w = Open(2);
    kx::Core& core = w.core();
    StartProduction(w, dir_.path());
    const auto pty = std::find_if(ptys_.begin(), ptys_.end(), [&](const auto& p) {
        return p->path == core.Channel(1).PortName();
    });
    ASSERT_TRUE(pty != ptys_.end());
    // The 0x10 frame begins a chip and the 0x20 frame carries it a stage further. No 0xF0 frame
    // follows, so the chip stays in the works for both rounds below.
    std::vector<std::uint8_t> bytes = ReportFrame(0x10);
    const std::vector<std::uint8_t> stage = ReportFrame(0x20);
    bytes.insert(bytes.end(), stage.begin(), stage.end());
    ASSERT_EQ(::write((*pty)->master, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(WaitUntil([&core] { return core.Channel(1).ChipBegun(); }));

    struct Answer {
        QMessageBox::StandardButton button;
        bool closes;
    };
    // No comes first, because it must leave the same window open for the second round.
    for (const Answer answer : {Answer{QMessageBox::No, false}, Answer{QMessageBox::Yes, true}}) {
        SCOPED_TRACE(answer.closes ? "Yes" : "No");
        bool asked = false;
        answerer_.inspect = [&](QDialog& dialog) {
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            ASSERT_NE(box, nullptr);
            asked = true;
            EXPECT_TRUE(box->text().contains(QStringLiteral("interrupted")))
                << box->text().toStdString();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            // The click ends the modal box, and with it the close() call below that is waiting for
            // the answer. The checks after close() therefore see the settled state.
            box->button(answer.button)->click();
        };
        w.close();
        EXPECT_TRUE(asked);
        EXPECT_EQ(w.isVisible(), !answer.closes);
        const std::string record = RecordText(dir_.path());
        // The match begins in the middle of a record line, at the comma before the channel number,
        // and so leaves open what stands in front of it. It must be absent after No and present
        // after Yes.
        const bool recorded =
            record.find(",1," + core.Channel(1).PortName() +
                        ",,offline,interrupted,,operation cut off (program closing),0,0,") !=
            std::string::npos;
        EXPECT_EQ(recorded, answer.closes) << record;
        EXPECT_EQ(core.Working(), !answer.closes);
    }
    // The callback refers to variables of the loop by reference, and they are gone now. It is
    // removed before TearDown closes the window, which could bring up another box.
    answerer_.inspect = nullptr;
}

// A unit whose adapter goes away: its gauge turns grey and says so beside its last counts,
// the other unit's stays as it was, and the on-line counter follows.
TEST_F(MainWindowTest, ALostUnitsGaugeTurnsGreyWithItsLastCounts) {
    TKorvexQTSxPrg& w = Open(2);
    kx::Core& core = w.core();
    StartProduction(w, dir_.path());
    auto* counter = w.statusBar()->findChild<QLabel*>("StatusBar1Panel3");
    EXPECT_TRUE(WaitUntil([&] { return counter->text() == QStringLiteral("联机计数器：2"); }));
    const auto pty = std::find_if(ptys_.begin(), ptys_.end(), [&](const auto& p) {
        return p->path == core.Channel(2).PortName();
    });
    ASSERT_TRUE(pty != ptys_.end());
    std::vector<std::uint8_t> bytes;
    // Two good chips and a bad one. The bad one is last, so NgCount() reaching 1 below means that
    // the two good ones have been counted too.
    for (const std::uint8_t result : {std::uint8_t{0x06}, std::uint8_t{0x06}, std::uint8_t{0x31}}) {
        for (const auto& frame : {ReportFrame(0x10), ReportFrame(0xF0, result)})
            bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(::write((*pty)->master, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(WaitUntil([&core] { return core.Channel(2).NgCount() == 1; }));
    auto* gauge2 = Find<TGauge>("Gauge2");
    // Checked before the loss so that the grey further down is known to be a change.
    EXPECT_EQ(gauge2->ForeColor(), QColor(Qt::red));

    ::close((*pty)->master);
    (*pty)->master = -1;
    // Closing the master side hangs up the slave side, which to the window looks like an adapter
    // being pulled out. The descriptor is set to -1 so that the destructor does not close that
    // number again, by which time it could belong to another file.
    ASSERT_TRUE(WaitUntil([&] { return gauge2->ForeColor() == QColor(Qt::gray); }));
    EXPECT_EQ(gauge2->RightLabel(), QStringLiteral("unit lost, OK=2, NG=1"));
    // The bar stays full from the last finished chip. Losing the unit changes its colour and label
    // but not its position.
    EXPECT_EQ(gauge2->PercentDone(), 100);
    EXPECT_EQ(Find<TGauge>("Gauge1")->ForeColor(), QColor(Qt::blue));
    // Channel 1 has reported no chip, so its label is empty, and the loss of the other unit must
    // not alter that.
    EXPECT_EQ(Find<TGauge>("Gauge1")->RightLabel(), QString());
    EXPECT_TRUE(WaitUntil([&] { return counter->text() == QStringLiteral("联机计数器：1"); }));
    const auto& lines = core.Log().Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // Compared at the end of the line, because the log may put text of its own in front of the
        // message.
        return line.ends_with("Channel 2: unit on " + core.Channel(2).PortName() + " went away");
    }));
    SaveScreenshot(QStringLiteral("main_window_unit_lost.png"));
}

// One port count from each side of the switch between four and eight gauges. The gauges are 18
// pixels high and 19 apart, and the four of the small layout use the lowest four places of the
// large one, from 393 to 450. The last argument turns the count into a test name such as "5Ports".
INSTANTIATE_TEST_SUITE_P(
    Ports, GaugeLayoutTest,
    ::testing::Values(
        GaugeLayoutCase{
            5, 8, {317, 336, 355, 374, 393, 412, 431, 450}, 278, "main_window_8_channels.png"},
        GaugeLayoutCase{3, 4, {393, 412, 431, 450}, 356, "main_window_4_channels.png"}),
    [](const auto& test) { return std::to_string(test.param.ports) + "Ports"; });

TEST(GaugeTest, PercentageStaysWithinRange) {
    // The edges of the percentage: 300 of 200 is held at 100, and a maximum of 0 gives 0 instead
    // of a division by zero. In the last case 0x7FFFFFFF is just under half, so the result is cut
    // to 49, not rounded to 50. Its product with 100 does not fit into 32 bits, so a 32-bit
    // calculation would fail there.
    const struct {
        quint32 position, maximum;
        int percent;
    } cases[] = {{0, 100, 0},
                 {50, 200, 25},
                 {200, 200, 100},
                 {300, 200, 100},
                 {5, 0, 0},
                 {0xFFFFFFFF, 0xFFFFFFFF, 100},
                 {0x7FFFFFFF, 0xFFFFFFFF, 49}};
    TGauge gauge;
    for (const auto& c : cases) {
        gauge.SetProgress(c.position, c.maximum);
        EXPECT_EQ(gauge.PercentDone(), c.percent) << c.position << "/" << c.maximum;
        gauge.grab();  // paints without fault at the extremes
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Qt chooses its platform when the application object is built, so the variable has to be set
    // before that. A value given from outside is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Called with the application object in place and before the first window is built by a test.
    InitKorvexApplication();
    return RUN_ALL_TESTS();
}

// The socket alarm in the window: N NG chips in a row on a channel put a red "check socket"
// mark on its gauge and a line in the log after the chip's own; the next good chip clears the
// mark, and other channels keep theirs.
TEST_F(MainWindowTest, NgInARowMarksTheGaugeCheckSocket) {
    // GoogleTest registers tests during static initialisation, before main() runs, so a test
    // defined below main() takes part like the others.
    TKorvexQTSxPrg& w = Open();
    kx::Core& core = w.core();
    // Plays one finished chip by handing the outcome straight to the window, so no port or unit is
    // needed. The order is that of a real outcome: the notification first, the chip's log line
    // after it.
    auto chip = [&](int channel, kx::EndResult result) {
        kx::OperationEnded end;
        end.channel = channel;
        end.command = kx::Command::Auto;
        end.result = result;
        end.message = result == kx::EndResult::Ok ? "good chip" : "bad chip";
        w.OnOutcome(end);
        core.Log().LogLine(end.message);  // the outcome's own line follows it
    };
    auto marked = [&](int channel) {
        return Find<TGauge>(QStringLiteral("Gauge%1").arg(channel).toLatin1().constData())->Alarm();
    };
    chip(2, kx::EndResult::Failed);
    // A timeout counts towards the row just like a failure. The failure on channel 3 in between
    // neither adds to channel 2's row nor breaks it, since each channel is counted on its own.
    chip(2, kx::EndResult::TimedOut);
    chip(3, kx::EndResult::Failed);
    EXPECT_FALSE(marked(2));
    // The third bad chip in a row on channel 2 sets the mark. After two it was still absent, and
    // channel 3 with one has none.
    chip(2, kx::EndResult::Failed);
    EXPECT_TRUE(marked(2));
    EXPECT_FALSE(marked(3));
    const auto& lines = core.Log().Lines();
    ASSERT_GE(lines.size(), 2u);
    // OnOutcome() ran before the chip's line was logged, and still the alarm comes after that
    // line. The window therefore has to hold the alarm back until the chip's own line is in the
    // log.
    EXPECT_TRUE(lines[lines.size() - 2].ends_with("bad chip"));
    EXPECT_TRUE(lines.back().ends_with("Channel 2: check socket (3 NG in a row)")) << lines.back();
    SaveScreenshot(QStringLiteral("main_window_check_socket.png"));

    chip(3, kx::EndResult::Ok);
    EXPECT_TRUE(marked(2)) << "another channel's good chip does not clear it";
    chip(2, kx::EndResult::Ok);
    EXPECT_FALSE(marked(2));
}
