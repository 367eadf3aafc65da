// Helpers of the GUI tests: waiting on the event loop, and answering the modal dialogs that
// the window opens (message boxes, the chip, address and file dialogs).
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

// Answers every modal dialog that opens: records what it showed, lets a test look at it and
// answer it (inspect may close the dialog itself), and closes with OK what is still open.
class ModalAnswerer {
  public:
    ModalAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    std::function<void(QDialog&)> inspect;
    std::vector<QString> texts;   // message box texts
    std::vector<QString> titles;  // every dialog's caption

  private:
    void Poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        titles.push_back(dialog->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) texts.push_back(box->text());
        if (inspect) inspect(*dialog);
        if (dialog->isVisible()) dialog->done(QDialog::Accepted);
    }
    QTimer timer_;
};
