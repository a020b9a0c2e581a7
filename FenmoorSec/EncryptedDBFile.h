#pragma once

#include "FenmoorSec/CDBFile.h"

#include <cstdint>
#include <memory>

// A CDBFile whose file on disk is an EncryptedContainer (EncryptedContainer.h) under the
// container key, a setting of the build. While the database is open its plain image lives in a
// memory file, on which every header and item operation works; the real file stays open with
// its share mode until the close.
class EncryptedDBFile : public CDBFile
{
public:
    EncryptedDBFile();
    // Closes an open database without saving and wipes the key.
    ~EncryptedDBFile() override;

    // Opens the real file, for reading letting others read but not write, for writing letting
    // others read and write, and decrypts it into the memory image; a file that is not a sound
    // container leaves the image empty or cut short, which the header test of the load that
    // follows notices. A database opened for writing that does not exist is created: *created
    // is set, the image is empty, and nothing is on disk until a saving close. 1, or the code
    // of the file error; a failed open leaves the object closed.
    int OpenDBFile(int mode, bool* created) override;
    // Closes the database. With a non-zero `save` the image is first encrypted into a new file
    // beside the real one, which then takes its place durably with its permission bits, owner
    // and links (a created database takes the name only while nothing else has it), so that a
    // failure leaves the file on disk as it was; in a folder that the process may not write, a
    // database that it may write is rewritten in place instead. 1; when saving fails, a failure
    // code (5 for a database opened for reading, 13 when another database was created
    // meanwhile). Without saving the file on disk stays exactly as it was.
    int CloseDBFile(int save) override;

    // Decrypts the container in `source` into `target`, written from its start. A source of
    // 14 bytes or less is an empty image: 0 with nothing written. 700 when the trailer, tested
    // first, or the header marker is wrong; else the first failure of a record (800, 950), or
    // 0. File errors and exhausted memory are raised.
    virtual int DecryptFile(Platform::CFile& source, Platform::CFile& target);
    // Makes `target` the container of the whole of `source`, and flushes it. 0, or the first
    // failure of a chunk (800, 950), which leaves the target without trailer. File errors and
    // exhausted memory are raised.
    virtual int EncryptFile(Platform::CFile& source, Platform::CFile& target);

private:
    // Encrypts `image` into a file beside the real one (null for a database created now) and
    // puts it in the real one's place.
    int SaveImage(Platform::CFile& image, Platform::CFile* real);

    std::uint8_t m_containerKey[32];
    std::unique_ptr<Platform::CFile> m_realFile;
};
