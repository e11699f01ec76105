// tulgo-ui-demo BASE_URL ID PASSWORD OUT_DIR [DIALER_SOCKET]
// Runs the login window against the site at BASE_URL, types the account in,
// logs in, opens the options window, and saves login.png, status.png and
// options.png in OUT_DIR (printing each path). With DIALER_SOCKET it also
// connects through that dial service, waits for the tunnel, disconnects, and
// saves connected.png and disconnected.png.
#include "account/login_dialog.h"
#include "account/options_dialog.h"
#include "app/ctulgo_app.h"
#include "app/phonebook.h"
#include "app/program_constants.h"
#include "frame/message_box.h"
#include "frame/modal_loop.h"
#include "frame/skin_images.h"
#include "platform/paths.h"
#include "session/status_window.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>
#include <functional>

using namespace tulgo;

namespace {

QString g_out;
int g_failures = 0;
bool g_session = false;  // connect and disconnect too

// A picture of the window as the screen shows it (frame, shadow and all);
// the window's own rendering where the screen cannot be read.
void Save(QWidget* window, const QString& name)
{
    const QString path = QDir(g_out).filePath(name);
    QPixmap picture;
    if (QScreen* screen = window->screen(); screen && QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QRect r = window->frameGeometry().adjusted(-12, -12, 12, 12);
        picture = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    }
    if (picture.isNull())
        picture = window->grab();
    if (picture.save(path))
        std::printf("screenshot: %s\n", qPrintable(path));
    else
        ++g_failures;
    std::fflush(stdout);
}

// Runs `step` once `ready` holds, checking every 50 ms (at most ~10 s).
void When(std::function<bool()> ready, std::function<void()> step, int tries = 200)
{
    QTimer::singleShot(50, [=] {
        if (ready())
            step();
        else if (tries > 0)
            When(ready, step, tries - 1);
        else {
            std::fprintf(stderr, "tulgo-ui-demo: a window did not appear\n");
            ++g_failures;
            RequestQuit();
        }
    });
}

template <typename T>
T* Visible()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Answers the boxes the windows raise as a user following the demo would:
// Yes to ending an earlier session of the account, OK to messages. Each box
// is pictured and printed before it is answered.
void AnswerBoxes()
{
    static int boxes = 0;
    QTimer* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            (void)QTest::qWaitForWindowExposed(box);
            QTest::qWait(150);
            Save(box, QStringLiteral("message-%1.png").arg(++boxes));
            std::printf("box: %s\n", qPrintable(box->text().replace(QLatin1Char('\n'), QLatin1Char(' '))));
            QAbstractButton* answer = box->button(QMessageBox::Yes);
            if (!answer)
                answer = box->button(QMessageBox::Ok);
            if (answer)
                QTimer::singleShot(0, answer, &QAbstractButton::click);
        }
    });
    timer->start(100);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 5) {
        std::fprintf(stderr, "usage: tulgo-ui-demo BASE_URL ID PASSWORD OUT_DIR [DIALER_SOCKET]\n");
        return 2;
    }
    ProgramConstants constants = Constants();
    constants.ServiceBaseUrl = QString::fromLocal8Bit(argv[1]);
    g_session = argc > 5;
    if (g_session) {
        constants.DialerSocketPath = QString::fromLocal8Bit(argv[5]);
        // The dial reads the phonebook beside the running program.
        WritePhonebookFile(ProgramFolder());
    }
    ReplaceConstantsForTesting(constants);
    const QString id = QString::fromLocal8Bit(argv[2]);
    const QString password = QString::fromLocal8Bit(argv[3]);
    g_out = QString::fromLocal8Bit(argv[4]);
    QDir().mkpath(g_out);
    RegisterProgramFonts();

    CtulgoDlg login;
    SetMainWindow(&login);
    AnswerBoxes();
    When([&] {
        if (login.isVisible() && !login.isActiveWindow())
            login.activateWindow();
        return login.isActiveWindow();
    }, [&] {
        Save(&login, QStringLiteral("login-empty.png"));
        // Typed as a user would: click into a field, then the keys.
        auto* idField = login.Control<QLineEdit>(CtulgoDlg::IdField);
        auto* passwordField = login.Control<QLineEdit>(CtulgoDlg::PasswordField);
        QTest::mouseClick(idField, Qt::LeftButton);
        QTest::keyClicks(idField, id);
        QTest::mouseClick(passwordField, Qt::LeftButton);
        QTest::keyClicks(passwordField, password);
        QTest::mouseClick(login.Button(CtulgoDlg::SaveIdBox), Qt::LeftButton);
        Save(&login, QStringLiteral("login.png"));
        // The next step is queued first: the click runs until the status
        // window has checked the account (a question may come up meanwhile).
        QTimer::singleShot(0, &login, [&login] {
            QTest::mouseClick(login.Button(CtulgoDlg::LoginButton), Qt::LeftButton);
        });
        When([] { return Visible<tulgo::main>() != nullptr; }, [] {
            tulgo::main* status = Visible<tulgo::main>();
            Save(status, QStringLiteral("status.png"));
            std::printf("status rows: %s | %s | %s | %s | %s\n", qPrintable(status->rowText(tulgo::main::KindRow)),
                        qPrintable(status->rowText(tulgo::main::IdRow)), qPrintable(status->rowText(tulgo::main::RemainingRow)),
                        qPrintable(status->rowText(tulgo::main::StateRow)), qPrintable(status->rowText(tulgo::main::IpRow)));
            When([] { return Visible<config>() != nullptr; }, [] {
                config* options = Visible<config>();
                Save(options, QStringLiteral("options.png"));
                options->Button(config::CancelButton)->click();
                // Close answers Yes to the quit question (through the box answerer).
                const auto close = [] {
                    QTimer::singleShot(100, [] { Visible<tulgo::main>()->Button(tulgo::main::CloseButton)->click(); });
                };
                if (!g_session) {
                    close();
                    return;
                }
                QTimer::singleShot(100, [close] {
                    tulgo::main* status = Visible<tulgo::main>();
                    status->Button(tulgo::main::ConnectButton)->click();
                    const auto stateIs = [](const QString& text) {
                        return [text] {
                            tulgo::main* w = Visible<tulgo::main>();
                            return w && w->rowText(tulgo::main::StateRow) == text;
                        };
                    };
                    When(stateIs(QStringLiteral("접속완료")), [close, stateIs] {
                        tulgo::main* w = Visible<tulgo::main>();
                        QTest::qWait(300);
                        Save(w, QStringLiteral("connected.png"));
                        std::printf("connected: %s | %s\n", qPrintable(w->rowText(tulgo::main::StateRow)),
                                    qPrintable(w->rowText(tulgo::main::IpRow)));
                        w->Button(tulgo::main::DisconnectButton)->click();
                        When(stateIs(QStringLiteral("접속대기중")), [close] {
                            tulgo::main* d = Visible<tulgo::main>();
                            QTest::qWait(300);
                            Save(d, QStringLiteral("disconnected.png"));
                            std::printf("disconnected: %s | %s\n", qPrintable(d->rowText(tulgo::main::StateRow)),
                                        qPrintable(d->rowText(tulgo::main::IpRow)));
                            close();
                        });
                    }, 600);
                });
            });
            QTimer::singleShot(0, status, [status] { status->Button(tulgo::main::OptionsButton)->click(); });
        });
    });
    login.DoModal(false);
    for (const QString& text : MessageBox::texts())
        std::printf("message: %s\n", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    return g_failures == 0 ? 0 : 1;
}
