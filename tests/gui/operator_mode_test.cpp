// Operator mode: started with a project on a station whose settings file locks the job, the
// window keeps every command that runs the job and disables every one that changes it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTabBar>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "core/fakes.h"
#include "gui/MainWindow.h"

namespace {

// What stays with the operator in operator mode: the search, the operations (single steps,
// automatic programming, download, the chip's checksum and ID), the off-line start, the
// firmware upgrade, the log's menu, exit and about, and the Production dialog (station, lot
// and operator are the operator's to name; they are not the job). Everything else the operator
// could press, type into or pick changes the job.
const std::set<QString> kOperatorKeeps = {
    // toolbar
    "SpdBtnExit", "SpdBtnDownLoad", "AutoSpdBtn", "SpdBtnBlankChk", "SpdBtnErase", "SpdBtnProg",
    "SpdBtnVerify", "SpdBtnWrtCfg",
    // the search and its port list
    "BitBtnFindDev", "ComboBoxCOM",
    // menus
    "Exit1", "ShowOptionByte1", "Download1", "AutoProgram1", "BlankCheck1", "EraseChip1",
    "Programming1", "Verification1", "ReadChipCheckSum1", "ReadRV32xxChipID1",
    "ReadRV32xxChipID1Key", "DoFirmwarePpgrade1", "StartOfflineProgrm1", "About1", "Production1",
    // the log
    "ClearInformation1", "CopytoCli1", "LogNewLines"};

// Every control of the window itself (not of its dialogs) that an operator can act on, by
// name, with whether it can be used now.
std::map<QString, bool> Controls(TKorvexQTSxPrg& window) {
    std::map<QString, bool> found;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->window() != &window || w->objectName().isEmpty() ||
            w->objectName().startsWith(QStringLiteral("qt_")))
            continue;
        // A tab bar's scroll buttons only move between pages.
        if (qobject_cast<QTabBar*>(w->parentWidget()) != nullptr) continue;
        const auto* edit = qobject_cast<QLineEdit*>(w);
        const bool acts = qobject_cast<QAbstractButton*>(w) != nullptr ||
                          qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
                          qobject_cast<QComboBox*>(w) != nullptr ||
                          (edit != nullptr && !edit->isReadOnly());
        if (acts) found[w->objectName()] = w->isEnabled();
    }
    for (QAction* a : window.findChildren<QAction*>()) {
        // Menu titles and separators do nothing themselves.
        if (a->menu() != nullptr || a->isSeparator() || a->objectName().isEmpty()) continue;
        found[a->objectName()] = a->isEnabled();
    }
    for (QShortcut* s : window.findChildren<QShortcut*>()) found[s->objectName()] = s->isEnabled();
    return found;
}

class OperatorModeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        oldDir_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        // The engineer's job: a chip and an image, saved as a project.
        kxtest::CoreRig rig;
        ASSERT_TRUE(rig.core->Job().SelectChipByName("FU6812L"));
        const std::vector<std::uint8_t> code(256, 0x5A);
        ASSERT_TRUE(rig.core->Image().LoadBytes(0, code));
        project_ = dir_.filePath(QStringLiteral("job.pkb"));
        ASSERT_TRUE(rig.core->Projects().SaveProject(project_.toStdString()));
    }

    void TearDown() override {
        if (window_) window_->close();
        window_.reset();
        QDir::setCurrent(oldDir_);
    }

    void Start(const char* ini, QStringList args) {
        if (window_) window_->close();
        window_.reset();
        QFile file(dir_.filePath(QStringLiteral("ConfigKxg.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
        file.close();
        window_ = std::make_unique<TKorvexQTSxPrg>(std::move(args));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        ASSERT_TRUE(WaitUntil([this] { return window_->StartupDone(); }));
        // The start-up search has run (it finds no units here).
        ASSERT_TRUE(WaitUntil([this] { return !window_->core().Startup().searchPending; }));
        answerer_.texts.clear();
        answerer_.titles.clear();
    }

    // A message box took the activation at start-up; shortcuts need the window active.
    void PressKey(const QKeySequence& key) {
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        QTest::keySequence(window_.get(), key);
    }

    QTemporaryDir dir_;
    QString oldDir_;
    QString project_;
    ModalAnswerer answerer_;
    std::unique_ptr<TKorvexQTSxPrg> window_;
};

const char* const kUnlocked = "Korvex200QTS\n[Operator]\nLocked=0\n";
const char* const kLocked = "Korvex200QTS\n[Operator]\nLocked=1\n";

TEST_F(OperatorModeTest, LockedWindowDisablesEveryControlThatChangesTheJob) {
    Start(kUnlocked, {project_});
    ASSERT_TRUE(window_->core().Job().ChipConfirmed());
    const std::map<QString, bool> open = Controls(*window_);
    EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("locked")));

    Start(kLocked, {project_});
    ASSERT_TRUE(window_->core().Job().ChipConfirmed());
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Korvex200QTS Programmer Wizard (locked)"));
    const std::map<QString, bool> locked = Controls(*window_);

    // The walk sees the controls of every kind: a few of them named here as a check on it.
    for (const char* name :
         {"DevButton", "SpinEditNum", "GainEdit", "ChkBoxAuto", "RadioGrpRST0", "ButtonCfgSN",
          "SpdBtnOpen", "LoadFromProjectFile1", "ReadChipMemory1Key", "LoadFile1", "AutoSpdBtn"})
        EXPECT_TRUE(locked.count(QString::fromLatin1(name))) << name;
    ASSERT_EQ(locked.size(), open.size());
    for (const auto& [name, enabled] : locked) {
        if (kOperatorKeeps.count(name)) {
            EXPECT_EQ(enabled, open.at(name)) << name.toStdString() << " keeps its state";
        } else {
            EXPECT_FALSE(enabled) << name.toStdString() << " changes the job";
        }
    }
    // What the operator runs is there to run.
    for (const char* name : {"AutoSpdBtn", "AutoProgram1", "BitBtnFindDev", "StartOfflineProgrm1",
                             "ClearInformation1", "SpdBtnErase"})
        EXPECT_TRUE(locked.at(QString::fromLatin1(name))) << name;
}

// The keys of the disabled entries do nothing either: no file dialog, no read of the chip
// into the image.
TEST_F(OperatorModeTest, KeysOfTheJobEntriesDoNothingWhenLocked) {
    // Unlocked, the key opens its dialog: the keys below do reach the window.
    Start(kUnlocked, {project_});
    PressKey(QKeySequence(Qt::Key_F3));
    ASSERT_TRUE(WaitUntil([this] { return !answerer_.titles.empty(); }));

    Start(kLocked, {project_});
    const std::size_t lines = window_->core().Log().Lines().size();
    const std::vector<QKeySequence> keys = {
        QKeySequence(Qt::Key_F3), QKeySequence(Qt::Key_F2), QKeySequence(Qt::CTRL | Qt::Key_F2),
        QKeySequence(Qt::CTRL | Qt::Key_F3), QKeySequence(Qt::Key_F12)};
    for (const QKeySequence& key : keys) {
        PressKey(key);
        QTest::qWait(30);
        EXPECT_TRUE(answerer_.titles.empty()) << key.toString().toStdString();
        EXPECT_EQ(window_->core().Log().Lines().size(), lines) << key.toString().toStdString();
        answerer_.titles.clear();
    }
}

// Without a project named at start, or with Locked=0, the window stays open to change.
TEST_F(OperatorModeTest, LockNeedsTheProjectArgument) {
    struct Case {
        const char* ini;
        bool withProject;
    } cases[] = {{kLocked, false}, {kUnlocked, true}};
    for (const Case& c : cases) {
        Start(c.ini, c.withProject ? QStringList{project_} : QStringList{});
        EXPECT_FALSE(window_->core().Startup().locked);
        EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("locked")));
        for (const auto& [name, enabled] : Controls(*window_)) {
            if (name == "DevButton" || name == "LoadObjectFile1" || name == "SpdBtnOpen") {
                EXPECT_TRUE(enabled) << name.toStdString();
            }
        }
    }
}

}  // namespace
