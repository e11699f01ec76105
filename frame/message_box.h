#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class QWidget;

namespace tulgo {

// Every message and question of the program goes through here, so that tests
// can answer a box before it appears and no box ever blocks a test run.
class MessageBox final {
public:
    enum Answer { Ok, Yes, No };
    enum class Kind { Message, YesNo, YesNoQuestion };

    // A plain message: OK button only, no icon, caption ApplicationName().
    static void Message(QWidget* owner, const QString& text);
    // A yes/no question without icon; Yes is the default button.
    static Answer YesNo(QWidget* owner, const QString& caption, const QString& text);
    // A yes/no question with the question icon, No as the default button and
    // the program's common caption.
    static Answer YesNoQuestion(QWidget* owner, const QString& text);

    // Tests: the next box is not shown; it is answered with `answer`.
    static void setNextAnswer(Answer answer);
    static void clearNextAnswers();
    static int pendingAnswers();

    // What was asked, in order (kept for every box, answered or shown).
    struct Record {
        Kind kind;
        QString caption;
        QString text;
        Answer answer;
    };
    static std::vector<Record> history();
    static QStringList texts();
    static void clearHistory();

private:
    static Answer Run(QWidget* owner, Kind kind, const QString& caption, const QString& text);
};

}  // namespace tulgo
