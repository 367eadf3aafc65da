// The window in its two languages: the English translation covers every caption, menu and
// dialog text of the forms, and both languages show the same layout with no text cut off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "gui/About.h"
#include "gui/ChipSelectDialog.h"
#include "gui/MainWindow.h"
#include "gui/OffsetDialog.h"
#include "gui/ReadAddressDialog.h"
#include "gui/WindowArguments.h"

namespace {

bool HasChinese(const QString& text) {
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    return han.match(text).hasMatch();
}

// The text a widget shows, without a mnemonic's '&' and the blanks some labels end in.
QString Shown(QString text) { return text.remove(QLatin1Char('&')).trimmed(); }

// Texts the core writes into the window (the chip field's prompt, the status bar, the port
// list, the log): they are the program's own and stay as they are in both languages.
bool CoreText(const QWidget* w) {
    const QString name = w->objectName();
    return name.startsWith(QStringLiteral("StatusBar1Panel")) || name == "MCUNameEdit" ||
           name == "ComboBoxCOM" || name == "InfoMemo" || name == "InfoPanel";
}

struct Form {
    std::map<QString, QRect> geometry;  // every named widget, by name
    std::set<std::string> clipped;      // widgets whose text does not fit
    std::set<std::string> chinese;      // texts of the forms still in Chinese
};

// The room a label or button needs for its whole text: the text as shown, and beside it
// what the style puts around it (a check box's or radio button's indicator and spacing, an
// icon, the frame of a push button).
int NeededWidth(const QWidget* w, const QString& text) {
    const QStyle* style = w->style();
    int needed = w->fontMetrics().horizontalAdvance(Shown(text));
    if (qobject_cast<const QCheckBox*>(w) != nullptr) {
        needed += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                  style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
    } else if (qobject_cast<const QRadioButton*>(w) != nullptr) {
        needed += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
                  style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w);
    } else if (const auto* tool = qobject_cast<const QToolButton*>(w)) {
        // Text beside the icon takes its room too; text under it has the whole width.
        if (tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            needed += tool->iconSize().width() + 4;
        needed += 4;
    } else if (qobject_cast<const QPushButton*>(w) != nullptr) {
        needed += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) / 2 + 4;
    } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
        needed += 2 * label->margin() + 2 * label->frameWidth();
    }
    return needed;
}

void Survey(QWidget& top, Form& form, const QString& prefix) {
    std::vector<QWidget*> widgets = {&top};
    for (QWidget* w : top.findChildren<QWidget*>()) widgets.push_back(w);
    auto note = [&](std::set<std::string>& list, const QWidget* w, const QString& text) {
        list.insert((prefix + w->objectName() + QStringLiteral(": ") + text).toStdString());
    };
    for (QWidget* w : widgets) {
        if (w->window() != &top || w->objectName().isEmpty() ||
            w->objectName().startsWith(QStringLiteral("qt_")))
            continue;
        form.geometry[prefix + w->objectName()] = w->geometry();
        if (CoreText(w) || !w->isVisibleTo(&top)) continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            if (!label->wordWrap() && label->pixmap().isNull() && !text.isEmpty() &&
                NeededWidth(w, text) > w->width())
                note(form.clipped, w, text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            if (!text.isEmpty() && NeededWidth(w, text) > w->width()) note(form.clipped, w, text);
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text = group->title();
            // The title stands over the frame, a few pixels in from either side.
            constexpr int kTitleMargins = 16;
            if (!text.isEmpty() &&
                group->fontMetrics().horizontalAdvance(Shown(text)) + kTitleMargins > w->width())
                note(form.clipped, w, text);
        } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                const QString tab = tabs->tabText(i);
                if (HasChinese(tab)) note(form.chinese, w, tab);
                const QRect rect = tabs->tabBar()->tabRect(i);
                // Cut short, or pushed out of the bar (behind its scroll buttons).
                if (tabs->isTabVisible(i) &&
                    (tabs->tabBar()->fontMetrics().horizontalAdvance(Shown(tab)) > rect.width() ||
                     !tabs->tabBar()->rect().contains(rect)))
                    note(form.clipped, w, tab);
            }
        }
        if (HasChinese(text)) note(form.chinese, w, text);
        if (HasChinese(w->toolTip())) note(form.chinese, w, w->toolTip());
        if (HasChinese(w->windowTitle()) && w->isWindow()) note(form.chinese, w, w->windowTitle());
    }
    for (QAction* a : top.findChildren<QAction*>()) {
        if (a->isSeparator()) continue;
        if (HasChinese(a->text()) || HasChinese(a->toolTip()))
            note(form.chinese, &top, a->objectName() + QStringLiteral(" ") + a->text());
    }
}

// The window after its start-up and the dialogs it opens, surveyed in one language.
Form SurveyIn(const QString& lang) {
    EXPECT_TRUE(InstallKorvexTranslation(lang)) << lang.toStdString();
    Form form;
    QTemporaryDir dir;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        // Answers the missing firmware file's box at start-up, and no dialog after it.
        auto answerer = std::make_unique<ModalAnswerer>();
        TKorvexQTSxPrg window;
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(WaitUntil([&] { return window.StartupDone(); }));
        EXPECT_TRUE(WaitUntil([&] { return !window.core().Startup().searchPending; }));
        QTest::qWait(50);
        answerer.reset();
        // Every settings page in turn: only the page shown is visible.
        auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PageControlSet"));
        EXPECT_NE(pages, nullptr);
        for (int page = 0; pages != nullptr && page < pages->count(); ++page) {
            pages->setCurrentIndex(page);
            Survey(window, form, QStringLiteral("TKorvexQTSxPrg/"));
        }
        if (pages != nullptr) pages->setCurrentIndex(0);
        // The pictures of docs/images (scripts/screenshots).
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        EXPECT_TRUE(window.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/window_") + lang +
                                       QStringLiteral(".png")));
        // The dialogs: each shown once, as the window shows them.
        const std::vector<std::pair<QString, std::function<QDialog*()>>> dialogs = {
            {QStringLiteral("TAboutForm/"), [&] { return new TAboutForm(&window); }},
            {QStringLiteral("TChipSelectForm/"), [&] { return new TChipSelectForm(&window); }},
            {QStringLiteral("TFormOfsAddr/"), [&] { return new TFormOfsAddr(&window); }},
            {QStringLiteral("TSetAddressForm/"), [&] { return new TSetAddressForm(&window); }},
        };
        for (const auto& [prefix, make] : dialogs) {
            std::unique_ptr<QDialog> dialog(make());
            dialog->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
            Survey(*dialog, form, prefix);
            dialog->hide();
        }
        window.close();
    }
    QDir::setCurrent(oldDir);
    EXPECT_TRUE(InstallKorvexTranslation(QStringLiteral("zh")));
    return form;
}

TEST(WindowLanguage, EnglishAndChineseShowTheSameLayoutWithNoTextCutOff) {
    const Form chinese = SurveyIn(QStringLiteral("zh"));
    const Form english = SurveyIn(QStringLiteral("en"));
    ASSERT_FALSE(chinese.geometry.empty());
    EXPECT_EQ(english.geometry, chinese.geometry);
    EXPECT_EQ(chinese.clipped, std::set<std::string>{});
    EXPECT_EQ(english.clipped, std::set<std::string>{});
    // Every text of the forms has its English translation.
    EXPECT_EQ(english.chinese, std::set<std::string>{});
    // And the Chinese window is the forms' own (the check above would pass on a window that
    // never switched language).
    EXPECT_FALSE(chinese.chinese.empty());
}

}  // namespace

// The window's command line: the language, --version and --help, and the project file left
// for the window; a bad option is an error, never taken for the project.
TEST(WindowArguments, LanguageVersionHelpAndTheProject) {
    const struct {
        QStringList args;
        bool help, version;
        QString lang;
        QStringList rest;
        bool error;
    } cases[] = {
        {{}, false, false, {}, {}, false},
        {{"job.pkb"}, false, false, {}, {"job.pkb"}, false},
        {{"--lang", "en", "job.pkb"}, false, false, "en", {"job.pkb"}, false},
        {{"job.pkb", "--lang=zh"}, false, false, "zh", {"job.pkb"}, false},
        {{"--version"}, false, true, {}, {}, false},
        {{"-h"}, true, false, {}, {}, false},
        {{"--", "--odd.pkb"}, false, false, {}, {"--odd.pkb"}, false},
        {{"--lang", "fr", "job.pkb"}, false, false, {}, {}, true},
        {{"--lang"}, false, false, {}, {}, true},
        {{"--locked", "job.pkb"}, false, false, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const WindowArguments got = ParseWindowArguments(c.args);
        EXPECT_EQ(!got.error.isEmpty(), c.error) << got.error.toStdString();
        if (c.error) {
            EXPECT_TRUE(got.rest.isEmpty());
            continue;
        }
        EXPECT_EQ(got.help, c.help);
        EXPECT_EQ(got.version, c.version);
        EXPECT_EQ(got.lang, c.lang);
        EXPECT_EQ(got.rest, c.rest);
    }
}
