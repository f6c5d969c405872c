#pragma once

#include <QFileDevice>
#include <QString>

// Makes a file or folder one this program cannot write, for the object's
// life. Root writes whatever the mode says, so for root the inode is made
// immutable instead (nothing written into the file, no entry added to or
// removed from the folder); for anyone else the write bits go.
class CReadOnlyPath
{
public:
    explicit CReadOnlyPath(const QString& path);
    ~CReadOnlyPath();
    CReadOnlyPath(const CReadOnlyPath&) = delete;
    CReadOnlyPath& operator=(const CReadOnlyPath&) = delete;

    // Whether the path is now one this program cannot write; Why() says what failed.
    bool Ok() const { return m_bOk; }
    const QString& Why() const { return m_why; }

private:
    bool SetImmutable(bool on);

    QString m_path;
    QFileDevice::Permissions m_permissions;
    QString m_why;
    bool m_bChanged = false;
    bool m_bOk = false;
};
