#pragma once

#include "app/program_constants.h"

#include <QString>
#include <QTemporaryDir>

namespace tulgo::testing {

// Points the program's constants somewhere else for the life of the object.
class ScopedConstants {
public:
    explicit ScopedConstants(const ProgramConstants& replacement);
    ~ScopedConstants();
    ScopedConstants(const ScopedConstants&) = delete;
    ScopedConstants& operator=(const ScopedConstants&) = delete;

private:
    ProgramConstants m_saved;
};

// The constants with the service at `baseUrl`.
ProgramConstants ConstantsWithService(const QString& baseUrl);

// Gives the test program a home of its own: HOME and the XDG folders point
// into a fresh temporary folder, so no test touches the user's files.
class PrivateHome {
public:
    PrivateHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The build folder (where the project's programs are), from the test's
// environment.
QString BuildDir();

}  // namespace tulgo::testing
