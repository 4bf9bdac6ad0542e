// SPDX-License-Identifier: MIT
#include "CJxZipWriter_p.h"

#include <private/qzipwriter_p.h>

// Hands each call straight to one heap-allocated Qt zip writer, so entries have to be added before
// close(), which writes the central directory that readers use to find them.
CJxZipWriter::CJxZipWriter(const QString &fileName, QIODevice::OpenMode mode)
    : m_archivePath(fileName)
    , m_writer(new QZipWriter(fileName, mode))
{
}

CJxZipWriter::CJxZipWriter(QIODevice *device)
    : m_writer(new QZipWriter(device))
{
}

CJxZipWriter::~CJxZipWriter()
{
    // Qt's destructor closes the archive and so touches the device: one passed in by the caller
    // must outlive this object.
    delete m_writer;
}

bool CJxZipWriter::isWritable() const
{
    return m_writer->isWritable();
}

bool CJxZipWriter::exists() const
{
    return m_writer->exists();
}

void CJxZipWriter::addFile(const QString &fileName, const QByteArray &data)
{
    m_writer->addFile(fileName, data);
}

void CJxZipWriter::addFile(const QString &fileName, QIODevice *device)
{
    m_writer->addFile(fileName, device);
}

void CJxZipWriter::addDirectory(const QString &dirName)
{
    m_writer->addDirectory(dirName);
}

void CJxZipWriter::addSymLink(const QString &fileName, const QString &destination)
{
    m_writer->addSymLink(fileName, destination);
}

void CJxZipWriter::close()
{
    m_writer->close();
}
