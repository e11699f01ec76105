/*
 * Routes every program message box through one path that tests can pre-answer and inspect. Run
 * first takes a queued answer from Answers(); only when none is queued does ShowBox build and run
 * a real QMessageBox, and either way the box is added to History(). Both lists are function-local
 * statics guarded by the single Guard() mutex, which is not held while a box is on screen. A
 * Message box is recorded and returned as Ok whatever was queued or clicked.
 */
#include "frame/message_box.h"

#include "app/program_constants.h"
#include "frame/modal_loop.h"

#include <QApplication>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>

namespace tulgo {
namespace {

// Boxes can be raised from a worker through the GUI-thread call, so the
// queues are guarded even though the boxes themselves run on the GUI thread.
QMutex& Guard()
{
    static QMutex mutex;
    return mutex;
}
std::deque<MessageBox::Answer>& Answers()
{
    static std::deque<MessageBox::Answer> answers;
    return answers;
}
std::vector<MessageBox::Record>& History()
{
    static std::vector<MessageBox::Record> records;
    return records;
}

MessageBox::Answer ShowBox(QWidget* owner, MessageBox::Kind kind, const QString& caption,
                           const QString& text)
{
    // Once quitting, no box is shown: a message counts as acknowledged and a question as declined
    // with No.
    if (QuitRequested())
        return kind == MessageBox::Kind::Message ? MessageBox::Ok : MessageBox::No;

    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    switch (kind) {
    case MessageBox::Kind::Message:
        box.setIcon(QMessageBox::NoIcon);
        box.setDefaultButton(box.addButton(QMessageBox::Ok));
        box.button(QMessageBox::Ok)->setText(QStringLiteral("확인"));
        break;
    case MessageBox::Kind::YesNo:
        box.setIcon(QMessageBox::NoIcon);
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        break;
    case MessageBox::Kind::YesNoQuestion:
        box.setIcon(QMessageBox::Question);
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        // This kind defaults to No, while YesNo defaults to Yes; both map Escape to No.
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        break;
    }
    // The buttons speak the windows' language, as the system's own boxes do.
    if (yes)
        yes->setText(QStringLiteral("예"));
    if (no)
        no->setText(QStringLiteral("아니요"));
    // With an owner, only that window is blocked; without one, the whole application is.
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    // Our own loop, so a quit request ends the box like every other modal run.
    RunUntilFinished(box);
    if (kind == MessageBox::Kind::Message)
        return MessageBox::Ok;
    // Anything other than a click on Yes gives No, including Escape, closing the window, or a run
    // ended by a quit request with no button clicked.
    return box.clickedButton() == yes ? MessageBox::Yes : MessageBox::No;
}

}  // namespace

void MessageBox::Message(QWidget* owner, const QString& text)
{
    Run(owner, Kind::Message, ApplicationName(), text);
}

MessageBox::Answer MessageBox::YesNo(QWidget* owner, const QString& caption, const QString& text)
{
    return Run(owner, Kind::YesNo, caption, text);
}

MessageBox::Answer MessageBox::YesNoQuestion(QWidget* owner, const QString& text)
{
    return Run(owner, Kind::YesNoQuestion, ApplicationName(), text);
}

MessageBox::Answer MessageBox::Run(QWidget* owner, Kind kind, const QString& caption,
                                   const QString& text)
{
    bool answered = false;
    Answer answer = Ok;
    {
        QMutexLocker lock(&Guard());
        // Queued answers are used first in, first out, one per box: after setNextAnswer(Yes) and
        // then setNextAnswer(No), the next question gets Yes and the one after it gets No.
        if (!Answers().empty()) {
            answer = Answers().front();
            Answers().pop_front();
            answered = true;
        }
    }
    // The lock scope has ended here, so other threads can queue answers or read the history while
    // a box is up.
    if (!answered)
        answer = ShowBox(owner, kind, caption, text);
    // Even a queued Yes or No is recorded as Ok for a plain message.
    if (kind == Kind::Message)
        answer = Ok;
    QMutexLocker lock(&Guard());
    History().push_back(Record{kind, caption, text, answer});
    return answer;
}

void MessageBox::setNextAnswer(Answer answer)
{
    QMutexLocker lock(&Guard());
    Answers().push_back(answer);
}

void MessageBox::clearNextAnswers()
{
    QMutexLocker lock(&Guard());
    Answers().clear();
}

int MessageBox::pendingAnswers()
{
    QMutexLocker lock(&Guard());
    return static_cast<int>(Answers().size());
}

std::vector<MessageBox::Record> MessageBox::history()
{
    QMutexLocker lock(&Guard());
    // Returns a copy, so the caller reads it without holding the lock.
    return History();
}

QStringList MessageBox::texts()
{
    QMutexLocker lock(&Guard());
    QStringList out;
    for (const Record& r : History())
        out << r.text;
    return out;
}

void MessageBox::clearHistory()
{
    QMutexLocker lock(&Guard());
    History().clear();
}

}  // namespace tulgo
