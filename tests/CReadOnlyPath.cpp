/*
 * Takes write access to a path away in the constructor and restores it in the destructor, with the
 * inode flag or the mode chosen by geteuid() at both ends. The effective user must therefore stay
 * the same for the object's life.
 */
#include "CReadOnlyPath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

CReadOnlyPath::CReadOnlyPath(const QString& path)
    : m_path(path)
    , m_permissions(QFile::permissions(path))
{
    if (geteuid() == 0) {
        m_bChanged = SetImmutable(true);
    } else {
        const bool folder = QFileInfo(path).isDir();
        m_bChanged = QFile::setPermissions(path, folder ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                        : QFileDevice::ReadOwner);
        if (!m_bChanged)
            m_why = QStringLiteral("cannot take the write bits from %1").arg(path);
    }
    // A successful change is not taken as proof; access() must refuse writing too. If it does not,
    // m_bChanged stays true and the destructor still restores the path.
    m_bOk = m_bChanged && ::access(QFile::encodeName(path).constData(), W_OK) != 0;
    if (m_bChanged && !m_bOk)
        m_why = QStringLiteral("%1 can still be written").arg(path);
}

CReadOnlyPath::~CReadOnlyPath()
{
    if (!m_bChanged)
        return;
    if (geteuid() == 0)
        SetImmutable(false);
    else
        QFile::setPermissions(m_path, m_permissions);
}

bool CReadOnlyPath::SetImmutable(bool on)
{
    // A read-only open also works on an inode already immutable, which switching back needs;
    // O_NONBLOCK keeps a FIFO from blocking it.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!ok)
        m_why = QStringLiteral("cannot make %1 %2: %3")
                    .arg(m_path, on ? QStringLiteral("immutable") : QStringLiteral("mutable again"),
                         QString::fromLocal8Bit(strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    return ok;
}
