#pragma once

#include <QByteArray>
#include <QString>

namespace tulgo {

// The private phonebook: one PPTP entry named after ProductName, written next
// to the program file as ConnectionName.
QString PhonebookPath(const QString& programFolder);
QByteArray PhonebookBytes();
// Rewrites the file whole; a folder that cannot be written is skipped silently.
void WritePhonebookFile(const QString& programFolder);

}  // namespace tulgo
