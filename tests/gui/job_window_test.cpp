// The window and its dialogs doing the job: the chip selection dialog, the settings controls
// bound to the core, the commands with their buttons, menu entries and keys, the hex grids,
// the file dialogs, the address dialogs, project files and the serial-number controls.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "GuiSupport.h"
#include "core/fakes.h"
#include "gui/MainWindow.h"

namespace {

// Runs a main window with its own core in a temporary folder and checks both directions of the
// binding: what a click or key does to the core, and what the core's state makes the window show.
// A modal dialog runs its event loop inside the call that opened it, so a test installs
// answerer_.inspect before the click and reads texts, titles and core state after it. The
// answerer's timer polls during that nested loop and accepts whatever inspect leaves open. SetUp
// makes a new window for each test, so no chip is chosen at the start.
class JobWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        oldDir_ = QDir::currentPath();
        // The directory changes before the window is constructed, so relative paths used from
        // start-up on resolve inside the temporary folder.
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        window_ = std::make_unique<TKorvexQTSxPrg>();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(WaitUntil([this] { return window_->StartupDone(); }));
        // Dialogs shown during start-up were recorded too. Clearing both lists here lets the tests
        // count boxes from zero; the log is not cleared, so log checks may need a count taken
        // beforehand.
        answerer_.texts.clear();
        answerer_.titles.clear();
    }

    void TearDown() override {
        // The handler may capture locals of the test body by reference, and an ASSERT that fails
        // leaves the body before it resets the handler. Dropping it first keeps a dialog opened by
        // close() from running it on dead variables.
        answerer_.inspect = nullptr;
        window_->close();
        window_.reset();
        // The current directory belongs to the whole process. It must leave the temporary folder
        // before dir_ is destroyed, because Windows does not remove a directory that is in use as
        // the current one.
        QDir::setCurrent(oldDir_);
    }

    kx::Core& core() { return window_->core(); }

    template <typename T>
    T* Find(const char* name) {
        // A fatal assertion cannot be used in a function that returns a value, so a missing name
        // is recorded as a failure and null is returned.
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Handles line edits and labels. Any other widget gives a null QString, which compares equal
    // to an empty text, so a check for emptiness has meaning only for those two kinds.
    QString Text(const char* name) {
        QWidget* w = Find<QWidget>(name);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
        return {};
    }

    bool LogHas(const std::string& text) { return LogCount(text) > 0; }
    // Counts the lines that contain the text, not its occurrences: a line holding it twice adds
    // one. The match is by substring, so a short text can also hit longer messages.
    int LogCount(const std::string& text) {
        int n = 0;
        for (const std::string& line : core().Log().Lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    QString WriteFile(const char* name, const QByteArray& bytes) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        // No text mode is set when opening, so line ends are written as given on every platform.
        // The file is flushed and closed when this object leaves scope, before the caller can use
        // the returned path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A chip and a small binary image, loaded as the operator loads them.
    void LoadChipAndImage(const char* chip, const char* name, const QByteArray& bytes) {
        // A failed ASSERT here leaves this helper, not the test that called it. The chip comes
        // first because opening a file without one is refused with a message box.
        ASSERT_TRUE(core().Job().SelectChipByName(chip));
        // The offset dialog is answered with OK on its initial 0.
        ASSERT_TRUE(core().Image().OpenObjectFile(WriteFile(name, bytes).toStdString()));
    }

    // Answers the next file dialog with path; title receives its caption.
    void AnswerFileDialog(const QString& path, QString* title = nullptr) {
        // Works for one file dialog. Other dialogs that open before it are passed over and get the
        // answerer's OK, and so do those that follow, such as the offset dialog or a result box.
        // The handler is installed now and runs later, so title must outlive the command that
        // opens the dialog.
        answerer_.inspect = [this, path, title](QDialog& d) {
            auto* files = qobject_cast<QFileDialog*>(&d);
            if (files == nullptr) return;
            if (title) *title = files->windowTitle();
            files->selectFile(path);
            // QFileDialog declares accept() protected, while QDialog has it public. Calling
            // through the base class is allowed and still reaches the file dialog's own override,
            // which takes over the selected name.
            static_cast<QDialog*>(files)->accept();
            // This must stay the last statement: the assignment destroys the closure that is
            // running, together with its captured path and title.
            answerer_.inspect = nullptr;
        };
    }

    // Opens the chip dialog with DevButton; answer works on the open dialog and closes it.
    void RunChipDialog(const std::function<void(QDialog&)>& answer) {
        // Without this flag a button that opened nothing would let a test pass, because the checks
        // inside answer would never run.
        bool seen = false;
        // Capturing locals by reference is sound because the click below returns after the dialog
        // has closed, and the handler is removed right after it.
        answerer_.inspect = [&](QDialog& d) {
            if (d.windowTitle() != QStringLiteral("Chip Selection Dialog")) return;
            seen = true;
            answer(d);
        };
        QTest::mouseClick(Find<QPushButton>("DevButton"), Qt::LeftButton);
        answerer_.inspect = nullptr;
        EXPECT_TRUE(seen);
    }

    static void Click(QDialog& d, const char* button) {
        auto* b = d.findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        // click() does nothing on a disabled button. The dialog then stays open until the answerer
        // accepts it, so a Cancel that was disabled would end as an OK.
        b->click();
    }

    void SaveScreenshot(QWidget& w, const QString& name) {
        // The macro is joined to its neighbours as a literal, so it has to expand to a string
        // literal. mkpath also succeeds when the folder already exists.
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        EXPECT_TRUE(w.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/") + name));
    }

    // Members are destroyed in reverse order: the window goes before the temporary folder, and the
    // answerer goes last, so the declaration order matters if TearDown has not already released
    // the window.
    ModalAnswerer answerer_;
    QTemporaryDir dir_;
    QString oldDir_;
    std::unique_ptr<TKorvexQTSxPrg> window_;
};

TEST_F(JobWindowTest, ChipDialogOkAtOnceConfirmsTheFirstChip) {
    RunChipDialog([&](QDialog& d) {
        // The size and the places below are exact pixels, so a change of layout has to be made
        // here as well.
        EXPECT_EQ(d.size(), QSize(552, 421));
        const struct {
            const char* name;
            QRect geometry;
        } places[] = {
            {"LabelSeries", {8, 8, 137, 16}},     {"LabelChips", {216, 8, 153, 16}},
            {"ListBoxSeries", {8, 32, 185, 353}}, {"ListBoxChips", {208, 32, 209, 353}},
            {"BitBtnOK", {436, 32, 93, 33}},      {"BitBtnCancel", {436, 96, 93, 33}},
            {"GroupBox1", {424, 280, 121, 137}},  {"LabelSelected", {8, 400, 106, 16}},
            {"EditSelChip", {123, 392, 262, 24}},
        };
        for (const auto& p : places) {
            auto* w = d.findChild<QWidget*>(QString::fromLatin1(p.name));
            ASSERT_NE(w, nullptr) << p.name;
            EXPECT_EQ(w->geometry(), p.geometry) << p.name;
        }
        auto* series = d.findChild<QListWidget*>("ListBoxSeries");
        auto* chips = d.findChild<QListWidget*>("ListBoxChips");
        ASSERT_EQ(series->count(), 1);
        EXPECT_EQ(series->item(0)->text(), QStringLiteral("Rozedir FU68xx"));
        ASSERT_EQ(chips->count(), 20);
        // The first row is current as soon as the dialog opens. That is why OK without any click
        // has a chip to confirm.
        EXPECT_EQ(chips->currentRow(), 0);
        EXPECT_EQ(chips->item(19)->text(), QStringLiteral("FU6863L"));
        EXPECT_EQ(d.findChild<QLineEdit*>("EditSelChip")->text(), QStringLiteral("FU6811N"));
        EXPECT_EQ(d.findChild<QLineEdit*>("EditROM")->text(), QStringLiteral("16 KB"));
        EXPECT_TRUE(d.findChild<QLineEdit*>("EditSelChip")->isReadOnly());
        // isVisibleTo asks whether the field would show along with its dialog, so the answer
        // depends on the field's own hidden state and not on whether the dialog is on screen. The
        // field is hidden for a chip without EEP data, which the window then reports as "NILL".
        EXPECT_FALSE(d.findChild<QLineEdit*>("EditEEP")->isVisibleTo(&d));
        SaveScreenshot(d, QStringLiteral("chip_dialog.png"));
        Click(d, "BitBtnOK");
    });
    EXPECT_TRUE(core().Job().ChipConfirmed());
    EXPECT_EQ(core().Job().Settings().SeriesCode, 0x50);
    EXPECT_EQ(core().Job().Settings().ChipCode, 0x00);
    EXPECT_EQ(core().Job().Settings().ChipIndex, 0);
    EXPECT_EQ(core().Job().Settings().PageSize, 128);
    EXPECT_EQ(Text("MCUNameEdit"), QStringLiteral("FU6811N"));
    EXPECT_EQ(Text("lbFlashSize"), QStringLiteral("16K"));
    EXPECT_EQ(Text("lbEEPSize"), QStringLiteral("NILL"));
    EXPECT_TRUE(LogHas("Chip \"FU6811N\" has been selected!"));
    // The chip selection puts the interface level on "5.0V" and locks it.
    EXPECT_TRUE(Find<QRadioButton>("RadioGpVolt1")->isChecked());
    EXPECT_FALSE(Find<QGroupBox>("RadioGpVolt")->isEnabled());
}

TEST_F(JobWindowTest, ChoosingAChipShowsItsFlashAndConfirmsIt) {
    RunChipDialog([&](QDialog& d) {
        auto* chips = d.findChild<QListWidget*>("ListBoxChips");
        // visualItemRect gives a position outside the viewport for a row that is scrolled away,
        // and a click there would miss. Row 19 is the last of 20, so it is brought into view
        // first.
        chips->scrollToItem(chips->item(19));
        // Item views receive mouse events on their viewport, and the item's rectangle is in
        // viewport coordinates, so the click is sent there and not to the list itself.
        QTest::mouseClick(chips->viewport(), Qt::LeftButton, {},
                          chips->visualItemRect(chips->item(19)).center());
        EXPECT_EQ(d.findChild<QLineEdit*>("EditSelChip")->text(), QStringLiteral("FU6863L"));
        EXPECT_EQ(d.findChild<QLineEdit*>("EditROM")->text(), QStringLiteral("32 KB"));
        Click(d, "BitBtnOK");
    });
    EXPECT_EQ(core().Job().Settings().ChipCode, 0x21);
    EXPECT_EQ(core().Job().Settings().ChipIndex, 19);
    // 32 KB is 0x8000 bytes counted from address 0, which makes 0x7FFF the last one.
    EXPECT_EQ(core().Job().Settings().FlashEnd, 0x7FFFu);
    EXPECT_EQ(Text("MCUNameEdit"), QStringLiteral("FU6863L"));
    EXPECT_EQ(Text("lbFlashSize"), QStringLiteral("32K"));

    // The dialog opens on the first chip again; Cancel keeps the confirmed one.
    RunChipDialog([&](QDialog& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("EditSelChip")->text(), QStringLiteral("FU6811N"));
        Click(d, "BitBtnCancel");
    });
    // The dialog had the first chip, code 0x00, selected when it was cancelled. Code 0x21 still
    // standing shows that the selection reaches the settings through OK and not while browsing.
    EXPECT_EQ(core().Job().Settings().ChipCode, 0x21);
    EXPECT_EQ(Text("MCUNameEdit"), QStringLiteral("FU6863L"));
}

TEST_F(JobWindowTest, CancelOnTheFirstShowingConfirmsNothing) {
    RunChipDialog([&](QDialog& d) { Click(d, "BitBtnCancel"); });
    EXPECT_FALSE(core().Job().ChipConfirmed());
    // Confirming the first chip sets the series code to 0x50, so 0 shows that nothing was written.
    // The chip code could not show this, since the first chip's code is 0 too.
    EXPECT_EQ(core().Job().Settings().SeriesCode, 0);
    EXPECT_EQ(Text("MCUNameEdit"), QString());
    // Every command still asks for a chip.
    Find<QToolButton>("SpdBtnBlankChk")->click();
    ASSERT_FALSE(answerer_.texts.empty());
    EXPECT_EQ(answerer_.texts.back(), QStringLiteral("请选择并确认芯片型号！"));
}

TEST_F(JobWindowTest, SettingsControlsReachTheCollection) {
    // A widget on a hidden tab page cannot take the focus, so the page is turned before anything
    // is typed into its spin box.
    Find<QTabWidget>("PageControlSet")->setCurrentIndex(0);
    auto* in = Find<QSpinBox>("SpinEditIn");
    in->setFocus();
    // Typing replaces selected text. Without the selection the digits would be inserted into the
    // value already there.
    in->selectAll();
    QTest::keyClicks(in, "1500");
    // The core holds the text as typed even before the settings are collected. The conversion and
    // any limit belong to CollectJobSettings, which later turns this 1500 into 50.
    EXPECT_EQ(core().Job().Controls().SpinEditIn.text, "1500");

    Find<QCheckBox>("ChkBoxBlkEr")->click();
    Find<QTabWidget>("PageControlSet")->setCurrentIndex(1);
    Find<QRadioButton>("RadioGrpRST2")->click();
    Find<QCheckBox>("ChkBoxVDD")->click();
    Find<QCheckBox>("CheckBoxRun")->click();
    Find<QSpinBox>("SpinEditPwDnTim")->setValue(350);
    Find<QTabWidget>("PageControlSet")->setCurrentIndex(2);
    // Must come before the other serial-number controls: they are disabled until this box is
    // ticked, and click() on a disabled check box has no effect.
    Find<QCheckBox>("CheckBoxSN")->click();
    EXPECT_TRUE(core().Job().Controls().SerialFieldsEnabled);
    Find<QCheckBox>("SNOrderChk")->click();
    auto* gain = Find<QLineEdit>("GainEdit");
    gain->selectAll();
    QTest::keyClicks(gain, "0x10");
    Find<QLineEdit>("SNEdit1")->setText("1000");

    ASSERT_TRUE(core().Job().CollectJobSettings());
    const kx::JobSettings& j = core().Job().Settings();
    EXPECT_EQ(j.InsertSettle, 50);
    EXPECT_EQ(j.CheckOptions, 0xC0);
    // The mask keeps the two lowest bits and 0x10. Reset mode 2 gives 0x02 and the power box 0x10,
    // together 0x12; the remaining bits are left out of the comparison.
    EXPECT_EQ(j.PowerResetOptions & 0x13, 0x12);  // reset mode 2, power stays on
    EXPECT_EQ(j.RunOptions & 0x04, 0x04);
    // The control's 350 is stored as 35, a tenth of what is shown.
    EXPECT_EQ(j.PowerOffSettle, 35);
    // Compared without a mask, so the test also fails if a flag other than 0x08 and 0x01 is set.
    EXPECT_EQ(j.ProductionFlags, 0x09);  // serial numbers on, big-endian
    // The prefix decides the base: "0x10" becomes 16, while "1000" without a prefix is read as
    // decimal 1000.
    EXPECT_EQ(j.SnStep, 0x10);
    EXPECT_EQ(j.SnValue, 1000u);

    // The serial-number fields close again with their box.
    Find<QCheckBox>("CheckBoxSN")->click();
    EXPECT_FALSE(core().Job().Controls().SerialFieldsEnabled);
    for (const char* name : {"SNEdit1", "GainEdit", "AddrEdit", "SNOrderChk", "ChkBoxPCSN"})
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
}

TEST_F(JobWindowTest, ACountLimitOfZeroIsTakenBackOnTheWindow) {
    auto* limit = Find<QCheckBox>("CheckBoxCtrl");
    auto* count = Find<QSpinBox>("SpinEditNum");
    // The count is still 0 when the limit is switched on. The window accepts that for now; the box
    // and the field are taken back when the settings are collected.
    limit->click();
    EXPECT_TRUE(core().Job().Controls().CheckBoxCtrl);
    EXPECT_TRUE(count->isEnabled());
    // Collecting succeeds in spite of the zero limit. It corrects the control state in the core,
    // and the window follows, which is why the widgets are checked after it and not just the
    // settings.
    ASSERT_TRUE(core().Job().CollectJobSettings());
    EXPECT_EQ(core().Job().Settings().MaxCount, 0u);
    EXPECT_FALSE(limit->isChecked());
    EXPECT_FALSE(count->isEnabled());

    // A real limit stays.
    limit->click();
    count->setValue(1200);
    ASSERT_TRUE(core().Job().CollectJobSettings());
    EXPECT_EQ(core().Job().Settings().MaxCount, 1200u);
    EXPECT_TRUE(limit->isChecked());

    // Automatic chip detection closes its two settle-time fields.
    Find<QCheckBox>("ChkBoxAuto")->click();
    EXPECT_FALSE(core().Job().Controls().SpinEditIn.enabled);
    EXPECT_FALSE(Find<QSpinBox>("SpinEditOut")->isEnabled());
}

TEST_F(JobWindowTest, EnterWithoutAChipAsksForOne) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // focusWidget() is null when no widget has the focus. The key then goes to the window itself,
    // so that the test does not depend on the initial focus.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
    QTest::keyClick(focus, Qt::Key_Return);
    ASSERT_FALSE(answerer_.texts.empty());
    EXPECT_EQ(answerer_.texts.back(), QStringLiteral("请选择并确认芯片型号！"));
    // The separator is logged even though the command stopped at the chip question. Other tests
    // use this by counting separators to learn how often automatic programming was started.
    EXPECT_EQ(core().Log().Lines().back(), kx::kSeparatorLine);
}

// One Enter or space press is one command, wherever the focus is: when the command stops at
// a box, the key must not start it again once the box has closed. A key held down repeats its
// press (X11 sends each repeat as a release and a press, other systems as presses alone);
// only its first press is a command.
TEST_F(JobWindowTest, OneKeyPressRunsAutoOnce) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const struct {
        const char* what;
        int repeats;
        bool repeatReleases;
    } presses[] = {
        {"tap", 0, false},
        {"held, repeats as release and press", 5, true},
        {"held, repeats as presses", 5, false},
    };
    // A combo box, a check box and a text view each have their own use for Enter or space. A key
    // handled both by the control and by the window would show up here.
    const char* controls[] = {"ComboBoxCOM", "ChkBoxAuto", "InfoMemo"};
    for (const auto& press : presses) {
        for (const char* name : controls) {
            for (const int key : {int(Qt::Key_Return), int(Qt::Key_Space)}) {
                SCOPED_TRACE(std::string(press.what) + " " + name + " " + std::to_string(key));
                QWidget* control = Find<QWidget>(name);
                // Back from the box of the last press: the next key goes to the control.
                const auto focusBack = [this, control] {
                    window_->activateWindow();
                    return QTest::qWaitForWindowActive(window_.get()) && WaitUntil([control] {
                               control->setFocus();
                               return control->hasFocus();
                           });
                };
                ASSERT_TRUE(focusBack());
                answerer_.texts.clear();
                // The log keeps growing through all 18 combinations of press, control and key, so
                // each one is measured against the count taken just before it.
                const int separators = LogCount(kx::kSeparatorLine);
                const auto k = static_cast<Qt::Key>(key);
                // A real space key carries its character in the event, and the text view would see
                // that text. Return is sent without one.
                const QString text = k == Qt::Key_Space ? QStringLiteral(" ") : QString();
                QTest::sendKeyEvent(QTest::Press, control, k, text, Qt::NoModifier);
                // Five repeats stand for a key held down: one true press and five marked as
                // repeats must give one command, not six. Focus is restored before each, so that a
                // repeat arriving after the box has closed still meets the control.
                for (int i = 0; i < press.repeats; ++i) {
                    ASSERT_TRUE(focusBack());
                    if (press.repeatReleases)
                        QTest::simulateEvent(control, false, key, Qt::NoModifier, text, true);
                    // The last argument marks the event as an auto-repeat. sendKeyEvent has no
                    // parameter for this, hence the lower-level call, with the release sent before
                    // the press when that style is tested.
                    QTest::simulateEvent(control, true, key, Qt::NoModifier, text, true);
                }
                QTest::sendKeyEvent(QTest::Release, control, k, text, Qt::NoModifier);
                // A command started wrongly by a repeat or by the release needs time to open its
                // box and for the 5 ms poll to record it. Checking at once could miss it.
                QTest::qWait(20);
                // Boxes and separators are counted independently: the first would show a second
                // question to the operator, the second a command that ran again without asking.
                EXPECT_EQ(answerer_.texts.size(), 1u);
                EXPECT_EQ(LogCount(kx::kSeparatorLine), separators + 1);
            }
        }
    }
}

// Enter on a highlighted menu-bar entry belongs to the menu bar: it runs that entry, not
// automatic programming.
TEST_F(JobWindowTest, EnterOnTheMenuBarRunsTheHighlightedEntry) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto* bar = Find<QMenuBar>("MainMenu1");
    auto* file = Find<QMenu>("File1");
    // Making the entry active opens its menu as a popup, and the keys that follow must go to the
    // popup that is open at that moment, not to the bar.
    bar->setActiveAction(file->menuAction());
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    // The next entry is a plain action without a menu. Moving onto it closes the popup and leaves
    // the entry highlighted, which is the state the test needs for Enter.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    ASSERT_EQ(bar->activeAction(), Find<QAction>("StartOfflineProgrm1"));
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_TRUE(LogHas("Start Off-Line Programming......"));
    // Automatic programming logs a separator even when it stops for want of a chip, so zero lines
    // proves that Enter did not reach it.
    EXPECT_EQ(LogCount(kx::kSeparatorLine), 0) << "no automatic programming";
    EXPECT_TRUE(answerer_.texts.empty());
    // After running the entry the bar must give up its highlight, or the next Enter would run the
    // same entry again.
    EXPECT_EQ(bar->activeAction(), nullptr);
}

// Every command reaches the core through its button, its menu entry and its key.
TEST_F(JobWindowTest, CommandsAreWiredToButtonsMenusAndKeys) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // With no chip chosen, every command in the table stops at a message box. The box serves as
    // proof that the command was reached, so no programmer hardware or file is needed.
    const QString chip = QStringLiteral("请选择并确认芯片型号！");
    const QString chipFirst = QStringLiteral("请先选择芯片型号！");
    const struct {
        const char* button;  // nullptr: no toolbar button
        const char* action;
        QKeySequence key;
        QString message;
    } commands[] = {
        {"SpdBtnOpen", "LoadObjectFile1", QKeySequence(Qt::Key_F3), chipFirst},
        {"SpdBtnLoadMore", nullptr, {}, chipFirst},
        {"SpdBtnDownLoad", "Download1", QKeySequence(Qt::Key_F4), chip},
        {"AutoSpdBtn", "AutoProgram1", QKeySequence(Qt::Key_F5), chip},
        {"SpdBtnBlankChk", "BlankCheck1", QKeySequence(Qt::Key_F7), chip},
        {"SpdBtnErase", "EraseChip1", QKeySequence(Qt::Key_F8), chip},
        {"SpdBtnProg", "Programming1", QKeySequence(Qt::Key_F9), chip},
        {"SpdBtnVerify", "Verification1", QKeySequence(Qt::Key_F10), chip},
        {nullptr, "ReadChipCheckSum1", {}, chip},
        {nullptr, "ReadRV32xxChipID1", QKeySequence(Qt::CTRL | Qt::Key_I), chip},
        {nullptr, "ReadChipMemory1", QKeySequence(Qt::Key_F12), chip},
        {nullptr, "SavetoProjectFile1", QKeySequence(Qt::CTRL | Qt::Key_F2),
         QStringLiteral("未选择芯片型号！")},
    };
    auto* pages = Find<QTabWidget>("ViewPageCtrl");
    for (const auto& c : commands) {
        const std::string what = c.button ? c.button : c.action;
        SCOPED_TRACE(what);
        // The count is taken anew for each route. One box more than before means that the route is
        // connected exactly once; a doubled signal connection would give two.
        std::size_t before = answerer_.texts.size();
        if (c.button) {
            Find<QToolButton>(c.button)->click();
            ASSERT_EQ(answerer_.texts.size(), before + 1);
            EXPECT_EQ(answerer_.texts.back(), c.message);
        }
        if (c.action) {
            before = answerer_.texts.size();
            // trigger() runs the action without its shortcut, so the menu wiring and the key are
            // tested separately and a wrong key cannot hide behind a working entry.
            Find<QAction>(c.action)->trigger();
            ASSERT_EQ(answerer_.texts.size(), before + 1);
            EXPECT_EQ(answerer_.texts.back(), c.message);
        }
        if (!c.key.isEmpty()) {
            before = answerer_.texts.size();
            // Another page is put in front first, so that a jump to page 0 can be seen.
            pages->setCurrentIndex(1);
            // A message box took the activation; shortcuts need the window active.
            window_->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
            QTest::keySequence(window_.get(), c.key);
            ASSERT_TRUE(WaitUntil([&] { return answerer_.texts.size() == before + 1; }));
            EXPECT_EQ(answerer_.texts.back(), c.message);
            // The chip commands bring the "Chip Setting" page forward; opening a file does not.
            EXPECT_EQ(pages->currentIndex(), c.message == chip ? 0 : 1);
        }
    }

    // Loading a project opens its file dialog from the hidden button, the menu and the key.
    const QString openTitle = QStringLiteral("Open Korvex200xx Project File");
    const auto opened = [&] {
        // Captions collect over the whole test, so the three routes are expected to bring the
        // count to 1, 2 and 3.
        return std::count(answerer_.titles.begin(), answerer_.titles.end(), openTitle);
    };
    // Without this the answerer would accept the file dialog. Rejecting it ends the command after
    // the caption has been recorded and loads nothing.
    answerer_.inspect = [](QDialog& d) { d.reject(); };
    Find<QToolButton>("SpdBtnLdPrj")->click();
    EXPECT_EQ(opened(), 1);
    Find<QAction>("LoadFromProjectFile1")->trigger();
    EXPECT_EQ(opened(), 2);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keySequence(window_.get(), QKeySequence(Qt::CTRL | Qt::Key_F3));
    EXPECT_TRUE(WaitUntil([&] { return opened() == 3; }));
    answerer_.inspect = nullptr;

    // Start Off-line Progrm runs without preconditions.
    const std::size_t before = answerer_.texts.size();
    Find<QAction>("StartOfflineProgrm1")->trigger();
    EXPECT_EQ(answerer_.texts.size(), before);
    EXPECT_TRUE(LogHas("Start Off-Line Programming......"));

    // Without a valid firmware file the upgrade only says so in the log.
    const std::string noFirmware = "File of \"VozIRID.FWR\" not Found!";
    // The log is not cleared after start-up and may already hold this line, so the increase is
    // checked and not the total.
    const int reported = LogCount(noFirmware);
    Find<QAction>("DoFirmwarePpgrade1")->trigger();
    EXPECT_EQ(LogCount(noFirmware), reported + 1);
    EXPECT_EQ(answerer_.texts.size(), before);
}

TEST_F(JobWindowTest, MainGridShowsTheImageRowByRow) {
    ASSERT_TRUE(core().Job().SelectChipByName("FU6811N"));
    const std::string text = "Korvex!";
    // 0x10000 bytes at 16 to a row give the 4096 rows checked below. Text placed at 0x10 starts
    // row 1, and the last byte falls into the last byte column of row 4095.
    std::vector<std::uint8_t> image(0x10000, 0);
    std::copy(text.begin(), text.end(), image.begin() + 0x10);
    image[0xFFFF] = 0xA5;
    ASSERT_TRUE(core().Image().LoadBytes(0, image));
    core().Image().FillMainGrid(0, 0xFFFF);

    auto* grid = Find<QTableView>("HexViewer");
    QAbstractItemModel* m = grid->model();
    ASSERT_EQ(m->rowCount(), 4096);
    // One address column, sixteen byte columns and one text column. Byte n of a row is therefore
    // in column n + 1: "!" is the seventh character, n = 6, and is expected in column 7.
    ASSERT_EQ(m->columnCount(), 18);
    const struct {
        int row, column;
        const char* text;
    } cells[] = {
        {0, 0, "0x00000000"},
        {1, 0, "0x00000010"},
        {1, 1, "4B"},
        {1, 7, "21"},
        {1, 8, "00"},
        {1, 17, "Korvex!........."},
        {4095, 0, "0x0000FFF0"},
        {4095, 16, "A5"},
        {4095, 17, "................"},
    };
    // The text column shows a dot for bytes such as 0x00 and 0xA5, so "Korvex!" is followed by
    // nine dots to fill sixteen places.
    for (const auto& c : cells) {
        EXPECT_EQ(m->data(m->index(c.row, c.column)).toString(), QString::fromLatin1(c.text))
            << c.row << "," << c.column;
    }
    // Byte headers are padded to three characters, and the leading address column shifts them by
    // one: column 10 is headed 9.
    EXPECT_EQ(m->headerData(10, Qt::Horizontal).toString(), QStringLiteral("  9"));
    EXPECT_EQ(m->headerData(16, Qt::Horizontal).toString(), QStringLiteral("  F"));

    // Another chip empties the grid; the EEP page stays hidden for chips without EEP data.
    ASSERT_TRUE(core().Job().SelectChipByName("FU6812L"));
    EXPECT_EQ(m->rowCount(), 0);
    core().Image().FillEepGrid();
    auto* pages = Find<QTabWidget>("ViewPageCtrl");
    EXPECT_FALSE(pages->isTabVisible(2));

    // With EEP data the page shows as "OTP Data".
    kx::ChipSelection chip = kxtest::SelectionOf(core().Job().Settings());
    chip.eepSize = 256;
    chip.eepStart = 0x8000;
    core().Job().ConfirmChip(chip);
    core().Image().FillEepGrid();
    EXPECT_TRUE(pages->isTabVisible(2));
    EXPECT_EQ(pages->tabText(2), QStringLiteral("OTP Data"));
    QAbstractItemModel* eep = Find<QTableView>("EEPDataView")->model();
    // 256 bytes make 16 rows. Addresses count from the EEP start, so the last row is 0x8000 + 0xF0
    // = 0x80F0.
    EXPECT_EQ(eep->rowCount(), 16);
    EXPECT_EQ(eep->data(eep->index(15, 0)).toString(), QStringLiteral("0x000080F0"));
}

TEST_F(JobWindowTest, BinaryFileAtOffsetLandsOnItsRowAndSavesAsHex) {
    ASSERT_TRUE(core().Job().SelectChipByName("FU6811N"));
    QByteArray bytes;
    // The values run from 0x30 to 0x6F and start again after 64 bytes. A shift of the data by a
    // few bytes would therefore not compare equal.
    for (int i = 0; i < 100; ++i) bytes.append(static_cast<char>(0x30 + i % 64));
    const QString path = dir_.filePath("app.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QString offsetTitle, offsetShown, preselected;
    // One click leads to two dialogs, the file dialog and then the offset dialog. The handler
    // serves both, telling them apart by type, so it must stay installed until the click returns.
    answerer_.inspect = [&](QDialog& d) {
        if (auto* files = qobject_cast<QFileDialog*>(&d)) {
            preselected = files->selectedNameFilter();
            files->selectFile(path);
            static_cast<QDialog*>(files)->accept();
            return;
        }
        offsetTitle = d.windowTitle();
        auto* edit = d.findChild<QLineEdit*>("EditOfsAddr");
        ASSERT_NE(edit, nullptr);
        offsetShown = edit->text();
        // Chosen off a row boundary on purpose: the settings keep 0x25 as entered, but the data
        // lands at the start of that row, 0x20.
        edit->setText("0x25");
        Click(d, "BitBtn1");
    };
    Find<QToolButton>("SpdBtnOpen")->click();
    answerer_.inspect = nullptr;

    EXPECT_TRUE(preselected.startsWith(QStringLiteral("All Hex/Binary Files")))
        << preselected.toStdString();
    EXPECT_EQ(offsetTitle, QStringLiteral("设置BIN文件偏移地址"));
    EXPECT_EQ(offsetShown, QStringLiteral("0x00000000"));
    EXPECT_EQ(core().Job().Settings().ImageOffset, 0x25u);
    EXPECT_EQ(core().Image().FileFirst(), 0x20u);
    // 100 bytes from 0x20 end at 0x20 + 99 = 0x83.
    EXPECT_EQ(core().Image().FileLast(), 0x83u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(core().Image().Target().data()) + 0x20, 100),
              bytes);
    EXPECT_TRUE(core().Image().Loaded());
    EXPECT_EQ(Find<QLineEdit>("ProductEdit")->text(), QStringLiteral("app.bin"));
    QAbstractItemModel* m = Find<QTableView>("HexViewer")->model();
    // The grid begins at the file's first row and not at address 0, so row 0 is labelled 0x20 and
    // holds the first byte of the file.
    EXPECT_EQ(m->data(m->index(0, 0)).toString(), QStringLiteral("0x00000020"));
    EXPECT_EQ(m->data(m->index(0, 1)).toString(), QStringLiteral("30"));

    auto* pages = Find<QTabWidget>("ViewPageCtrl");
    pages->setCurrentIndex(1);
    SaveScreenshot(*window_, QStringLiteral("main_flash_loaded.png"));

    // Saving: the second filter writes Intel HEX, and a bare name gets its extension.
    answerer_.inspect = [&](QDialog& d) {
        auto* files = qobject_cast<QFileDialog*>(&d);
        ASSERT_NE(files, nullptr);
        // The chosen filter decides the format, so it is set explicitly. The index refers to the
        // order of the save filters, where the second is Intel HEX.
        files->selectNameFilter(files->nameFilters().at(1));
        files->selectFile(dir_.filePath("out"));
        static_cast<QDialog*>(files)->accept();
    };
    Find<QAction>("SaveMemorytoFile1")->trigger();
    answerer_.inspect = nullptr;
    // The extension is added in upper case. On a case-sensitive file system "out.hex" would not be
    // found.
    QFile saved(dir_.filePath("out.HEX"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readLine().startsWith(':'));
}

TEST_F(JobWindowTest, ReadAddressDialogSetsStartAndCount) {
    QString title;
    answerer_.inspect = [&](QDialog& d) {
        title = d.windowTitle();
        auto* address = d.findChild<QLineEdit*>("EditAddr");
        auto* count = d.findChild<QSpinBox*>("SpinEditRD");
        ASSERT_NE(address, nullptr);
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(address->text(), QStringLiteral("0x00000000"));
        EXPECT_EQ(count->value(), 16);
        EXPECT_EQ(count->minimum(), 16);
        EXPECT_EQ(count->maximum(), 4096);
        EXPECT_EQ(count->singleStep(), 16);
        // The start is brought down to a multiple of 16: 0x1234 becomes 0x1230.
        address->setText("0x1234");
        // Typed above the maximum, the count counts as typed.
        count->setFocus();
        count->selectAll();
        QTest::keyClicks(count, "5000");
        Click(d, "BitBtnOK");
    };
    Find<QAction>("ReadAddress1")->trigger();
    answerer_.inspect = nullptr;
    EXPECT_EQ(title, QStringLiteral("Specify Read Address"));
    EXPECT_EQ(core().Job().Settings().ReadStart, 0x1230u);
    // The typed 5000 is above the spin box's maximum of 4096 and is neither clamped to it nor
    // rounded to the step of 16.
    EXPECT_EQ(core().Job().Settings().ReadCount, 5000);
    EXPECT_EQ(core().Channel(1).gauge().position, 250u);
}

// What the window shows of a job: chip fields, settings controls, status bar and image cells.
QStringList ShownJob(QWidget& w) {
    // Reads the widgets and not the core, so comparing two of these lists also catches a load that
    // restored the core but did not refresh the window. Entries are added in a fixed order,
    // because the lists are compared position by position.
    QStringList shown;
    for (const char* name : {"MCUNameEdit", "lbFlashSize", "SNEdit1", "GainEdit"}) {
        auto* widget = w.findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown << edit->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) shown << label->text();
    }
    for (const char* name :
         {"CheckBoxSN", "SNOrderChk", "ChkBoxBlkEr", "ChkBoxVDD", "RadioGrpRST2"})
        shown << QStringLiteral("%1=%2").arg(name).arg(
            int{w.findChild<QAbstractButton*>(QString::fromLatin1(name))->isChecked()});
    // The text alone does not tell whether the field can be edited; that follows the serial-number
    // box and has to be restored as well.
    shown << QStringLiteral("SNEdit1 enabled=%1")
                 .arg(int{w.findChild<QWidget*>(QStringLiteral("SNEdit1"))->isEnabled()});
    shown << w.findChild<QSpinBox*>(QStringLiteral("SpinEditPwDnTim"))->text();
    for (int i = 0; i < 2; ++i)
        shown << w.findChild<QLabel*>(QStringLiteral("StatusBar1Panel%1").arg(i))->text();
    QAbstractItemModel* grid = w.findChild<QTableView*>(QStringLiteral("HexViewer"))->model();
    // With 16 bytes to a row these cells are the bytes at 0, 5 * 16 + 8 = 88 and 18 * 16 + 11 =
    // 299. The last is the final byte of the 300-byte image in the project test, so an image cut
    // short would show.
    for (const auto& [row, column] : {std::pair{0, 1}, std::pair{5, 9}, std::pair{18, 12}})
        shown << grid->data(grid->index(row, column)).toString();
    return shown;
}

TEST_F(JobWindowTest, ProjectSavedAndLoadedBackRestoresTheJob) {
    QByteArray image;
    // The cast keeps the low eight bits. As 7 is odd, the values repeat after 256 bytes and not
    // sooner, so misplaced data is noticed.
    for (int i = 0; i < 300; ++i) image.append(static_cast<char>(i * 7 + 1));
    LoadChipAndImage("FU6863L", "app.bin", image);
    // The operator's settings.
    Find<QCheckBox>("CheckBoxSN")->click();
    Find<QLineEdit>("SNEdit1")->setText("0x00001234");
    Find<QLineEdit>("GainEdit")->setText("0x02");
    Find<QCheckBox>("SNOrderChk")->click();
    Find<QCheckBox>("ChkBoxBlkEr")->click();
    Find<QCheckBox>("ChkBoxVDD")->click();
    Find<QRadioButton>("RadioGrpRST2")->click();
    Find<QSpinBox>("SpinEditPwDnTim")->setValue(350);

    QString title;
    AnswerFileDialog(dir_.filePath("job"), &title);
    Find<QAction>("SavetoProjectFile1")->trigger();
    EXPECT_EQ(title, QStringLiteral("Save to Korvex200xx Project File"));
    // The name was given as "job"; saving adds the project extension, and the message below
    // reports the completed path.
    const QString saved = dir_.filePath("job.pkb");
    ASSERT_TRUE(QFile::exists(saved));
    ASSERT_FALSE(answerer_.texts.empty());
    EXPECT_EQ(answerer_.texts.back(), QStringLiteral("Created Project File : ") + saved);
    // Taken after saving, so that anything the save itself changes in the window is part of the
    // expected state.
    const QStringList before = ShownJob(*window_);

    // Another chip, image and settings in between.
    LoadChipAndImage("FU6811N", "other.bin", QByteArray(64, '\x5A'));
    // click() toggles, so these boxes move away from the saved state.
    Find<QCheckBox>("CheckBoxSN")->click();
    Find<QCheckBox>("ChkBoxVDD")->click();
    Find<QRadioButton>("RadioGrpRST0")->click();
    Find<QSpinBox>("SpinEditPwDnTim")->setValue(120);
    // If the window still looked the same here, the comparison after loading would pass even when
    // loading did nothing.
    ASSERT_NE(ShownJob(*window_), before);

    AnswerFileDialog(saved, &title);
    Find<QAction>("LoadFromProjectFile1")->trigger();
    EXPECT_EQ(title, QStringLiteral("Open Korvex200xx Project File"));
    EXPECT_EQ(answerer_.texts.back(), QStringLiteral("Project File Open Success!"));
    EXPECT_EQ(ShownJob(*window_), before);
    // The list compares just three cells of the image; this checks all 300 bytes.
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char*>(core().Image().Target().data()), image.size()),
        image);
    EXPECT_TRUE(core().Image().Loaded());
    // Loading a project brings the first page to the front, whichever one was open.
    EXPECT_EQ(Find<QTabWidget>("ViewPageCtrl")->currentIndex(), 0);
}

TEST_F(JobWindowTest, FixedDataNeedsAChipAndAnImage) {
    auto* button = Find<QPushButton>("ButtonCfgSN");
    // Starts as NoIcon, so the later check fails if no message box was seen at all.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answerer_.inspect = [&icon](QDialog& d) {
        if (auto* box = qobject_cast<QMessageBox*>(&d)) icon = box->icon();
    };
    button->click();
    answerer_.inspect = nullptr;
    ASSERT_EQ(answerer_.texts.size(), 1u);
    EXPECT_EQ(answerer_.texts.back(), QStringLiteral("请先选择芯片并加载数据文件！"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    // One caption stands for the warning alone. A fixed-data dialog opened after it would have
    // added a second.
    EXPECT_EQ(answerer_.titles.size(), 1u) << "no fixed-data dialog";

    // With both, the dialog writes into the image and the grid shows it.
    LoadChipAndImage("FU6811N", "app.bin", QByteArray(32, '\0'));
    answerer_.inspect = [](QDialog& d) {
        // The caption check leaves any other dialog, such as a message box, to the answerer.
        if (d.windowTitle() != QStringLiteral("Config S/N Constant")) return;
        d.findChild<QRadioButton*>("RadioGroupFM1")->click();
        d.findChild<QLineEdit*>("AddrEditSN")->setText("0x00000010");
        d.findChild<QLineEdit*>("EditDataSN")->setText("12 34");
        d.findChild<QPushButton*>("BitBtnOK")->click();
    };
    button->click();
    answerer_.inspect = nullptr;
    EXPECT_EQ(answerer_.titles.back(), QStringLiteral("Config S/N Constant"));
    QAbstractItemModel* grid = Find<QTableView>("HexViewer")->model();
    // Address 0x10 is the first byte of row 1. Column 0 holds the address, so the two bytes appear
    // in columns 1 and 2.
    EXPECT_EQ(grid->data(grid->index(1, 1)).toString(), QStringLiteral("12"));
    EXPECT_EQ(grid->data(grid->index(1, 2)).toString(), QStringLiteral("34"));
}

TEST_F(JobWindowTest, DecimalDisplayToggleRewritesTheSerialNumber) {
    auto* edit = Find<QLineEdit>("SNEdit1");
    auto* decimal = Find<QCheckBox>("ChkBoxSNDP");
    // The last two cases are the delicate ones. 0xFFFFFFFF must show as 4294967295, which needs
    // unsigned 32-bit arithmetic, as a signed value would read -1. A number typed in decimal stays
    // as it is when the box is ticked and turns into 0x12345678 when it is cleared.
    const struct {
        const char* typed;
        const char* checked;    // shown once the box is ticked
        const char* unchecked;  // shown once it is cleared again
    } cases[] = {
        {"0x000000FF", "255", "0x000000FF"},
        {"0xFFFFFFFF", "4294967295", "0xFFFFFFFF"},
        {"305419896", "305419896", "0x12345678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->setText(QString::fromLatin1(c.typed));
        decimal->click();
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.checked));
        EXPECT_EQ(core().Job().Controls().SNEdit1, c.checked);
        // Clearing the box also puts it back for the next case, which relies on its first click
        // ticking it.
        decimal->click();
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.unchecked));
    }
    EXPECT_TRUE(answerer_.texts.empty());

    // A text that is no number gets the conversion error and stays.
    edit->setText("12G4");
    // The failed conversion must not touch the text, so the operator can correct the one wrong
    // character instead of typing the number again.
    decimal->click();
    ASSERT_EQ(answerer_.texts.size(), 1u);
    EXPECT_EQ(answerer_.texts.back().toStdString(), kx::NotAnIntegerMessage("12G4"));
    EXPECT_EQ(edit->text(), QStringLiteral("12G4"));
}

TEST(QtNameFiltersTest, ToolkitFiltersBecomeQtNameFilters) {
    // The input alternates names and patterns, separated by bars, with semicolons between
    // patterns. It includes the awkward forms: a name without a space before its bracket, a
    // trailing semicolon and a pattern without letters.
    const QStringList open = QtNameFilters(
        "All Files (*.*)|*.*|All Binary Files (*.Bin)|*.Bin|All Intel Hex Files (*.Hex)|*.Hex|"
        "All Motorola Hex Files(*.S19)|*.S19;|All Hex/Binary Files "
        "(*.Hex,*.S1*,*.Bin)|*.Hex;*.S1*;*.Bin");
    // Patterns are given in the spellings as written, lower case and upper case, with duplicates
    // dropped: "*.Bin" yields three, while "*.S19" is already upper case and yields two. The
    // bracket in the name is replaced by this list, since Qt takes the patterns from there.
    EXPECT_EQ(open, (QStringList{
                        "All Files (*.*)",
                        "All Binary Files (*.Bin *.bin *.BIN)",
                        "All Intel Hex Files (*.Hex *.hex *.HEX)",
                        "All Motorola Hex Files (*.S19 *.s19)",
                        "All Hex/Binary Files (*.Hex *.hex *.HEX *.S1* *.s1* *.Bin *.bin *.BIN)",
                    }));
    // A name without patterns, and no name at all.
    EXPECT_EQ(QtNameFilters("Everything"), QStringList{"Everything (*)"});
    // With an empty name the pattern itself serves as the name, so the entry is not blank in the
    // dialog.
    EXPECT_EQ(QtNameFilters("|*.mot"), (QStringList{"*.mot (*.mot *.MOT)"}));
}

}  // namespace

// What the window shows follows the job: a long log line wraps instead of growing a horizontal
// bar, a serial-number text from a project longer than the typing limit shows in full, and a
// failed open leaves no sums of the image it cleared.
TEST_F(JobWindowTest, ViewsShowTheJobInFull) {
    auto* memo = Find<QPlainTextEdit>("InfoMemo");
    // The line has no spaces, so breaking at words alone could not make it fit.
    core().Log().LogLine(std::string(400, 'x'));
    QTest::qWait(20);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(memo->horizontalScrollBar()->isVisible());

    LoadChipAndImage("FU6812L", "app.bin", QByteArray(64, '\x5A'));
    // Set in the core because the text is longer than the field lets an operator type. The typing
    // limit must not cut what a project brings in.
    core().Job().Controls().GainEdit = "0x00000010";
    const QString project = dir_.filePath(QStringLiteral("gain.pkb"));
    ASSERT_TRUE(core().Projects().SaveProject(project.toStdString()));
    // A different value in between makes sure that the long text seen afterwards comes from the
    // project file.
    core().Job().Controls().GainEdit = "0x01";
    ASSERT_TRUE(core().Projects().LoadProject(project.toStdString()));
    EXPECT_EQ(Text("GainEdit"), QStringLiteral("0x00000010"));

    auto* sums = Find<QLabel>("StatusBar1Panel0");
    auto* chipSums = Find<QLabel>("StatusBar1Panel1");
    // Checks that sums are shown at this point; otherwise finding them gone after the failed open
    // would prove nothing.
    ASSERT_TRUE(sums->text().startsWith(QStringLiteral("文件校验和：0x")));
    // The record announces one data byte and holds it, 0x11, but ends before its checksum, so the
    // file is refused. The earlier image has been cleared by then.
    EXPECT_FALSE(
        core().Image().OpenObjectFile(WriteFile("bad.hex", ":0100000011\n").toStdString()));
    EXPECT_EQ(sums->text(), QStringLiteral("文件校验和："));
    EXPECT_EQ(chipSums->text(), QStringLiteral("芯片校验和："));
}

// Clicking the highlighted series again refills the chip list, so the list and the chip
// OK confirms always belong to that series: the first chip, shown as selected, with its own
// flash size, list position and chip code, whatever chip was clicked before.
TEST_F(JobWindowTest, ClickingTheSeriesAgainRefillsTheChipList) {
    const struct {
        int row;
        const char* name;
    } clickedBefore[] = {{6, "FU6813P"}, {8, "FU6813N"}, {19, "FU6863L"}};
    for (const auto& before : clickedBefore) {
        RunChipDialog([&](QDialog& d) {
            auto* series = d.findChild<QListWidget*>("ListBoxSeries");
            auto* chips = d.findChild<QListWidget*>("ListBoxChips");
            chips->scrollToItem(chips->item(before.row));
            QTest::mouseClick(chips->viewport(), Qt::LeftButton, {},
                              chips->visualItemRect(chips->item(before.row)).center());
            EXPECT_EQ(d.findChild<QLineEdit*>("EditSelChip")->text(),
                      QString::fromLatin1(before.name));
            EXPECT_EQ(d.findChild<QLineEdit*>("EditROM")->text(), QStringLiteral("32 KB"));
            // Overwriting the item's text makes the refill visible. If the click merely moved the
            // selection to row 0, "stale" would remain in the list.
            chips->item(before.row)->setText(QStringLiteral("stale"));
            // There is one series and it is already current, so this click changes no row. The
            // refill has to come from the click itself and not from a change of selection.
            QTest::mouseClick(series->viewport(), Qt::LeftButton, {},
                              series->visualItemRect(series->item(0)).center());
            EXPECT_EQ(chips->count(), 20);
            EXPECT_EQ(chips->item(before.row)->text(), QString::fromLatin1(before.name));
            EXPECT_EQ(chips->currentRow(), 0);
            EXPECT_EQ(d.findChild<QLineEdit*>("EditSelChip")->text(), QStringLiteral("FU6811N"));
            EXPECT_EQ(d.findChild<QLineEdit*>("EditROM")->text(), QStringLiteral("16 KB"))
                << before.name;
            Click(d, "BitBtnOK");
        });
        const kx::JobSettings& job = core().Job().Settings();
        EXPECT_EQ(job.ChipName, "FU6811N") << before.name;
        EXPECT_EQ(job.FlashKB, 16) << before.name;
        // 16 KB is 0x4000 bytes, so the last address is 0x3FFF. The chips clicked before have 32
        // KB, and a leftover value would be 0x7FFF.
        EXPECT_EQ(job.FlashEnd, 0x3FFFu) << before.name;
        EXPECT_EQ(job.ChipIndex, 0) << before.name;
        EXPECT_EQ(job.ChipCode, 0x00) << before.name;
        // 16 KB in pages of 128 bytes gives 16384 / 128 = 128 pages.
        EXPECT_EQ(job.PageCount, 128) << before.name;
        EXPECT_EQ(Text("lbFlashSize"), QStringLiteral("16K")) << before.name;
    }
}

// A file the chip cannot hold is refused with an error box that names the file, the first
// and last address outside and the chip's flash; nothing of it is loaded.
TEST_F(JobWindowTest, AFileLargerThanTheChipIsRefusedInAnErrorBox) {
    ASSERT_TRUE(core().Job().SelectChipByName("FU6812L"));
    // The file covers 0x0000 to 0xFFFF at offset 0. The chip ends at 0x3FFF, so the first address
    // outside is 0x4000 and the last is 0xFFFF, as the message must say.
    const QString path = WriteFile("big.bin", QByteArray(0x10000, '\x5A'));
    AnswerFileDialog(path);
    Find<QToolButton>("SpdBtnOpen")->click();
    ASSERT_TRUE(WaitUntil([this] { return !answerer_.texts.empty(); }));
    EXPECT_EQ(answerer_.texts.back(), QStringLiteral("Load error: ") + path +
                                          QStringLiteral(": data outside the chip: from 0x4000 "
                                                         "to 0xFFFF; FU6812L holds 0x0000-0x3FFF "
                                                         "(flash)"));
    EXPECT_FALSE(core().Image().Loaded());
    // The first 0x4000 bytes would have fitted. A zero here instead of 0x5A shows that the part
    // inside the chip was not loaded either.
    EXPECT_EQ(core().Image().Target()[0], 0);
    EXPECT_EQ(Find<QLabel>("StatusBar1Panel2")->text(), QString());
}

// The status bar tells the current job: a long path keeps its start and its file name and
// shows whole as the tool tip; another chip takes the file and its sums away.
TEST_F(JobWindowTest, StatusBarShowsTheFileOfTheCurrentJobOnly) {
    // QFile creates the file but not the folders above it, so they have to exist before the image
    // is written.
    QDir(dir_.path()).mkpath(QStringLiteral("a-rather-long-folder-name/of-many-parts/and-more"));
    const QString name = QStringLiteral(
        "a-rather-long-folder-name/of-many-parts/and-more/firmware-release-candidate-2.hex");
    // The temporary byte array behind constData() lives until the end of this statement, long
    // enough for the helper to write and open the file.
    LoadChipAndImage("FU6812L", name.toLatin1().constData(), ":0401000001020304F1\n:00000001FF\n");
    const QString path = dir_.filePath(name);
    auto* file = Find<QLabel>("StatusBar1Panel2");
    EXPECT_EQ(file->toolTip(), path);
    EXPECT_NE(file->text(), path);
    // 0x2026 is the single ellipsis character, not three dots. It stands for the middle of the
    // path that was left out.
    EXPECT_TRUE(file->text().contains(QChar(0x2026))) << file->text().toStdString();
    EXPECT_TRUE(file->text().startsWith(path.left(4))) << file->text().toStdString();
    EXPECT_TRUE(file->text().endsWith(QStringLiteral(".hex"))) << file->text().toStdString();
    // Measured with the label's own font against the space inside its frame, so the check holds
    // whatever font the platform supplies.
    EXPECT_LE(file->fontMetrics().horizontalAdvance(file->text()), file->contentsRect().width());
    // The record's four data bytes add up to 1 + 2 + 3 + 4 = 10. The sum shown is the 16-bit two's
    // complement of that: 0x10000 - 0x0A = 0xFFF6.
    EXPECT_EQ(Find<QLabel>("StatusBar1Panel0")->text(), QStringLiteral("文件校验和：0xFFF6"));

    ASSERT_TRUE(core().Job().SelectChipByName("FU6813P"));
    EXPECT_EQ(Find<QLabel>("StatusBar1Panel0")->text(), QStringLiteral("文件校验和："));
    EXPECT_EQ(Find<QLabel>("StatusBar1Panel1")->text(), QStringLiteral("芯片校验和："));
    EXPECT_EQ(file->text(), QString());
    // The tool tip is a separate property from the text. If it were not cleared too, hovering
    // would still name the file of the previous job.
    EXPECT_EQ(file->toolTip(), QString());
}
