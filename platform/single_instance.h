#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLockFile;
class QLocalServer;

namespace tulgo {

// One running copy per user. The first copy holds a lock in the user's
// runtime folder and listens for later copies; a later copy asks the first to
// bring its window forward and then ends.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first copy (it then holds the lock).
    bool isFirst() const;
    // From a later copy: asks the first copy to show its window.
    void askFirstToShowWindow() const;

signals:
    // In the first copy, when a later copy asked for the window.
    void showWindowRequested();

private:
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_first = false;
};

}  // namespace tulgo
