// Runs the update the way start-up does, in a process of its own, so that the
// test can watch the process end.
//
//   update_driver BASE_URL DOWNLOAD_PATH PUBLIC_KEY_HEX [escape=PERCENT]
//
// With "escape=N", Escape is pressed on the update window once it shows at
// least N percent (N >= 1); the figure shown is printed first. Exit code 0 means the
// worker came to its end, 3 that the user ended the window's run.

#include "app/installer_download.h"
#include "app/program_constants.h"
#include "app/update_window.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4)
        return 2;

    tulgo::ProgramConstants constants = tulgo::Constants();
    constants.ServiceBaseUrl = arguments.at(1);
    constants.UpdatePublicKey = QByteArray::fromHex(arguments.at(3).toLatin1());
    tulgo::ReplaceConstantsForTesting(constants);

    tulgo::InstallerDownloadTimings timings;
    timings.startDelay = std::chrono::milliseconds(10);
    timings.launchDelay = std::chrono::milliseconds(10);
    timings.connectTimeoutSeconds = 10;
    timings.stallTimeoutSeconds = 30;
    tulgo::ReplaceDownloadTimingsForTesting(timings);

    QTimer escape;
    if (arguments.size() > 4 && arguments.at(4).startsWith(QLatin1String("escape="))) {
        const int threshold = std::max(1, arguments.at(4).mid(7).toInt());
        QObject::connect(&escape, &QTimer::timeout, [&escape, threshold] {
            QWidget* window = QApplication::activeModalWidget();
            auto* percent = window ? window->findChild<QLabel*>(QStringLiteral("percentText")) : nullptr;
            // The text is "N %"; toInt of the number part.
            if (!percent || percent->text().section(QLatin1Char(' '), 0, 0).toInt() < threshold)
                return;
            escape.stop();
            std::printf("%s\n", percent->text().toUtf8().constData());
            std::fflush(stdout);
            QTest::keyClick(window, Qt::Key_Escape);
        });
        escape.start(10);
    }

    // As start-up does, the program ends once the run is over; 0 when the
    // worker came to its end, 3 when the user ended the run.
    return tulgo::RunUpdateWindow(arguments.at(2)) == tulgo::UpdateEnd::ProcessEnds ? 0 : 3;
}
