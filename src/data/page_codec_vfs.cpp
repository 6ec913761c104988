// SPDX-License-Identifier: GPL-3.0-or-later
// Page-encrypting VFS shim. The main database file is read and written in whole 1,024-byte pages
// that are decrypted after reading and encrypted before writing under their page number (offset /
// 1024 + 1). In the rollback journal every record is a 4-byte page number, the page image and a
// 4-byte checksum; the image is encrypted under that page number, and the checksum is kept as
// the codec form of the format has it, over the sampled bytes of the encrypted image, so hot
// journals are interchangeable with other writers of the format. Only io_methods version 1 is
// offered: no memory-mapped reads that would bypass decryption, and no WAL.
//
// Journal records are recognised by the order in which SQLite accesses them, never by their
// offsets: the pager always writes (and reads back) a record as the page number, then the image
// right behind it, then the checksum right behind that. Journal headers fill a whole sector
// (512 bytes, or the device's sector size when the file is opened with psow=0) and may be
// written in page-sized pieces; such a piece follows no page number and so stays as it is.
//
// Files are created readable and writable by their owner only: they hold the user's data.
#include "data/page_codec_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

#include "data/page_codec.h"

namespace orvale {

struct PageCodecVfs::State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    bool keyed = false;  // without a pass phrase every file is passed through as it is
    CodecKey fileKey{};
};

namespace {

constexpr int kPage = static_cast<int>(kCodecPageSize);

enum class FileKind { Plain, MainDb, MainJournal };

// The journal checksum samples one byte every 200 bytes from the end of the page image.
uint32_t SampleSum(const uint8_t* page)
{
    uint32_t sum = 0;
    for (int i = kPage - 200; i > 0; i -= 200) {
        sum += page[i];
    }
    return sum;
}

uint32_t GetBe32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The file object SQLite allocates (szOsFile bytes): this header, then the base VFS's file.
struct CodecFile {
    sqlite3_file head;  // must stay first: SQLite sees this
    FileKind kind;
    PageCipher* cipher;
    sqlite3_file* real;
    // Journal bookkeeping: the page number field of the access just before (valid only for the
    // very next access) and the last page image.
    sqlite3_int64 pageNumberOffset;
    uint32_t pageNumber;
    bool pageNumberNext;  // the access before was a page number field
    sqlite3_int64 imageOffset;
    uint32_t imagePlainSum;
    uint32_t imageCipherSum;
    bool checksumNext;  // the access before was a page image: a 4-byte access now is its checksum
    uint8_t scratch[kCodecPageSize];
};

constexpr size_t HeaderSize()
{
    return (sizeof(CodecFile) + 15) & ~size_t{15};
}

CodecFile* AsCodec(sqlite3_file* file)
{
    return reinterpret_cast<CodecFile*>(file);
}

int ReadRealPage(CodecFile* f, uint32_t pageNumber, uint8_t* out)
{
    const sqlite3_int64 offset = static_cast<sqlite3_int64>(pageNumber - 1) * kPage;
    const int rc = f->real->pMethods->xRead(f->real, out, kPage, offset);
    if (rc != SQLITE_OK) {
        return rc;  // a short read has zero-filled the buffer; nothing to decrypt
    }
    return f->cipher->Decrypt(pageNumber, out, kCodecPageSize) ? SQLITE_OK : SQLITE_IOERR_READ;
}

// Main database: any read is served from whole decrypted pages (SQLite reads parts of page 1
// when it checks the header).
int MainRead(CodecFile* f, uint8_t* out, int amount, sqlite3_int64 offset)
{
    int result = SQLITE_OK;
    while (amount > 0) {
        const uint32_t pageNumber = static_cast<uint32_t>(offset / kPage) + 1;
        const int within = static_cast<int>(offset % kPage);
        const int take = amount < kPage - within ? amount : kPage - within;
        if (within == 0 && take == kPage) {
            const int rc = ReadRealPage(f, pageNumber, out);
            if (rc == SQLITE_IOERR_SHORT_READ) {
                std::memset(out, 0, kCodecPageSize);
                result = rc;
            } else if (rc != SQLITE_OK) {
                return rc;
            }
        } else {
            const int rc = ReadRealPage(f, pageNumber, f->scratch);
            if (rc == SQLITE_IOERR_SHORT_READ) {
                std::memset(out, 0, static_cast<size_t>(take));
                result = rc;
            } else if (rc != SQLITE_OK) {
                return rc;
            } else {
                std::memcpy(out, f->scratch + within, static_cast<size_t>(take));
            }
        }
        out += take;
        offset += take;
        amount -= take;
    }
    return result;
}

int MainWrite(CodecFile* f, const uint8_t* in, int amount, sqlite3_int64 offset)
{
    while (amount > 0) {
        const uint32_t pageNumber = static_cast<uint32_t>(offset / kPage) + 1;
        const int within = static_cast<int>(offset % kPage);
        const int take = amount < kPage - within ? amount : kPage - within;
        if (within != 0 || take != kPage) {
            // Part of a page: merge into the current plain page (zeros past the end).
            const int rc = ReadRealPage(f, pageNumber, f->scratch);
            if (rc == SQLITE_IOERR_SHORT_READ) {
                std::memset(f->scratch, 0, kCodecPageSize);
            } else if (rc != SQLITE_OK) {
                return rc;
            }
        }
        std::memcpy(f->scratch + within, in, static_cast<size_t>(take));
        if (!f->cipher->Encrypt(pageNumber, f->scratch, kCodecPageSize)) {
            return SQLITE_IOERR_WRITE;
        }
        const sqlite3_int64 pageOffset = offset - within;
        const int rc = f->real->pMethods->xWrite(f->real, f->scratch, kPage, pageOffset);
        if (rc != SQLITE_OK) {
            return rc;
        }
        in += take;
        offset += take;
        amount -= take;
    }
    return SQLITE_OK;
}

// Whether the access at `offset` is the page image of a record: it comes right after the access
// that read or wrote the record's page number field, 4 bytes before it.
bool IsRecordImage(const CodecFile* f, bool pageNumberNext, int amount, sqlite3_int64 offset)
{
    return amount == kPage && pageNumberNext && f->pageNumberOffset == offset - 4;
}

// Takes the one-access memory of the last journal access; every access forgets what the one
// before it left.
void TakeJournalMemory(CodecFile* f, bool* checksumNext, bool* pageNumberNext)
{
    *checksumNext = f->checksumNext;
    *pageNumberNext = f->pageNumberNext;
    f->checksumNext = false;
    f->pageNumberNext = false;
}

void RememberPageNumber(CodecFile* f, const uint8_t* field, sqlite3_int64 offset)
{
    f->pageNumberOffset = offset;
    f->pageNumber = GetBe32(field);
    f->pageNumberNext = true;
}

int JournalRead(CodecFile* f, uint8_t* out, int amount, sqlite3_int64 offset)
{
    bool checksumNext = false;
    bool pageNumberNext = false;
    TakeJournalMemory(f, &checksumNext, &pageNumberNext);
    const int rc = f->real->pMethods->xRead(f->real, out, amount, offset);
    if (rc != SQLITE_OK) {
        return rc;
    }
    if (amount == 4 && checksumNext && offset == f->imageOffset + kPage) {
        // Checksum of the image just read: the file holds it over the encrypted bytes.
        PutBe32(out, GetBe32(out) - f->imageCipherSum + f->imagePlainSum);
    } else if (amount == 4) {
        RememberPageNumber(f, out, offset);
    } else if (IsRecordImage(f, pageNumberNext, amount, offset)) {
        f->imageCipherSum = SampleSum(out);
        if (!f->cipher->Decrypt(f->pageNumber, out, kCodecPageSize)) {
            return SQLITE_IOERR_READ;
        }
        f->imagePlainSum = SampleSum(out);
        f->imageOffset = offset;
        f->checksumNext = true;
    }
    return SQLITE_OK;
}

int JournalWrite(CodecFile* f, const uint8_t* in, int amount, sqlite3_int64 offset)
{
    bool checksumNext = false;
    bool pageNumberNext = false;
    TakeJournalMemory(f, &checksumNext, &pageNumberNext);
    if (amount == 4 && checksumNext && offset == f->imageOffset + kPage) {
        uint8_t field[4];
        PutBe32(field, GetBe32(in) - f->imagePlainSum + f->imageCipherSum);
        return f->real->pMethods->xWrite(f->real, field, 4, offset);
    }
    if (amount == 4) {
        RememberPageNumber(f, in, offset);
    } else if (IsRecordImage(f, pageNumberNext, amount, offset)) {
        std::memcpy(f->scratch, in, kCodecPageSize);
        f->imagePlainSum = SampleSum(f->scratch);
        if (!f->cipher->Encrypt(f->pageNumber, f->scratch, kCodecPageSize)) {
            return SQLITE_IOERR_WRITE;
        }
        f->imageCipherSum = SampleSum(f->scratch);
        f->imageOffset = offset;
        f->checksumNext = true;
        return f->real->pMethods->xWrite(f->real, f->scratch, kPage, offset);
    }
    return f->real->pMethods->xWrite(f->real, in, amount, offset);
}

int CodecClose(sqlite3_file* file)
{
    CodecFile* f = AsCodec(file);
    const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    delete f->cipher;
    f->cipher = nullptr;
    return rc;
}

int CodecRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    CodecFile* f = AsCodec(file);
    switch (f->kind) {
        case FileKind::MainDb:
            return MainRead(f, static_cast<uint8_t*>(out), amount, offset);
        case FileKind::MainJournal:
            return JournalRead(f, static_cast<uint8_t*>(out), amount, offset);
        case FileKind::Plain:
            break;
    }
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int CodecWrite(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset)
{
    CodecFile* f = AsCodec(file);
    switch (f->kind) {
        case FileKind::MainDb:
            return MainWrite(f, static_cast<const uint8_t*>(in), amount, offset);
        case FileKind::MainJournal:
            return JournalWrite(f, static_cast<const uint8_t*>(in), amount, offset);
        case FileKind::Plain:
            break;
    }
    return f->real->pMethods->xWrite(f->real, in, amount, offset);
}

int CodecTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    CodecFile* f = AsCodec(file);
    f->checksumNext = false;
    f->pageNumberNext = false;
    f->pageNumberOffset = -1;
    return f->real->pMethods->xTruncate(f->real, size);
}

int CodecSync(sqlite3_file* file, int flags)
{
    return AsCodec(file)->real->pMethods->xSync(AsCodec(file)->real, flags);
}

int CodecFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return AsCodec(file)->real->pMethods->xFileSize(AsCodec(file)->real, size);
}

int CodecLock(sqlite3_file* file, int level)
{
    return AsCodec(file)->real->pMethods->xLock(AsCodec(file)->real, level);
}

int CodecUnlock(sqlite3_file* file, int level)
{
    return AsCodec(file)->real->pMethods->xUnlock(AsCodec(file)->real, level);
}

int CodecCheckReservedLock(sqlite3_file* file, int* out)
{
    return AsCodec(file)->real->pMethods->xCheckReservedLock(AsCodec(file)->real, out);
}

int CodecFileControl(sqlite3_file* file, int op, void* arg)
{
    return AsCodec(file)->real->pMethods->xFileControl(AsCodec(file)->real, op, arg);
}

int CodecSectorSize(sqlite3_file* file)
{
    return AsCodec(file)->real->pMethods->xSectorSize(AsCodec(file)->real);
}

int CodecDeviceCharacteristics(sqlite3_file* file)
{
    // Batch-atomic writes would leave out the rollback journal; keep the journal always.
    return AsCodec(file)->real->pMethods->xDeviceCharacteristics(AsCodec(file)->real) &
           ~SQLITE_IOCAP_BATCH_ATOMIC;
}

const sqlite3_io_methods kCodecMethods = {
    1,
    CodecClose,
    CodecRead,
    CodecWrite,
    CodecTruncate,
    CodecSync,
    CodecFileSize,
    CodecLock,
    CodecUnlock,
    CodecCheckReservedLock,
    CodecFileControl,
    CodecSectorSize,
    CodecDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The database, its journals and its WAL hold the user's data: a missing one is created here,
// readable and writable by its owner only, before the default VFS opens it (which would create it
// with the umask's usual 0644). An existing file keeps its mode.
void CreatePrivateFile(const char* name, int flags)
{
    constexpr int kDataFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL |
                               SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
    if (name == nullptr || (flags & SQLITE_OPEN_CREATE) == 0 || (flags & kDataFiles) == 0) {
        return;
    }
    const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    // Any failure (the file exists, the folder is missing) is left to the default VFS's open.
}

PageCodecVfs::State* StateOf(sqlite3_vfs* vfs)
{
    return static_cast<PageCodecVfs::State*>(vfs->pAppData);
}

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    PageCodecVfs::State* state = StateOf(vfs);
    CodecFile* f = AsCodec(file);
    f->head.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + HeaderSize());
    f->cipher = nullptr;
    f->kind = !state->keyed                             ? FileKind::Plain
              : (flags & SQLITE_OPEN_MAIN_DB) != 0      ? FileKind::MainDb
              : (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 ? FileKind::MainJournal
                                                        : FileKind::Plain;
    f->pageNumberOffset = -1;
    f->pageNumber = 0;
    f->pageNumberNext = false;
    f->imageOffset = -kPage - 1;
    f->imagePlainSum = 0;
    f->imageCipherSum = 0;
    f->checksumNext = false;
    if (f->kind != FileKind::Plain) {
        f->cipher = new (std::nothrow) PageCipher(state->fileKey);
        if (f->cipher == nullptr) {
            return SQLITE_NOMEM;
        }
    }
    CreatePrivateFile(name, flags);
    const int rc = state->base->xOpen(state->base, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        delete f->cipher;
        f->cipher = nullptr;
        return rc;
    }
    f->head.pMethods = &kCodecMethods;
    return SQLITE_OK;
}

int VfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xDelete(base, name, syncDir);
}

int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xAccess(base, name, flags, out);
}

int VfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xFullPathname(base, name, size, out);
}

void* VfsDlOpen(sqlite3_vfs* vfs, const char* name)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xDlOpen(base, name);
}

void VfsDlError(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    base->xDlError(base, size, out);
}

void (*VfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xDlSym(base, handle, symbol);
}

void VfsDlClose(sqlite3_vfs* vfs, void* handle)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    base->xDlClose(base, handle);
}

int VfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xRandomness(base, size, out);
}

int VfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xSleep(base, microseconds);
}

int VfsCurrentTime(sqlite3_vfs* vfs, double* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xCurrentTime(base, out);
}

int VfsGetLastError(sqlite3_vfs* vfs, int size, char* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    return base->xGetLastError(base, size, out);
}

int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    sqlite3_vfs* base = StateOf(vfs)->base;
    if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr) {
        return base->xCurrentTimeInt64(base, out);
    }
    double now = 0;
    const int rc = base->xCurrentTime(base, &now);
    *out = static_cast<sqlite3_int64>(now * 86400000.0);
    return rc;
}

std::atomic<unsigned> gVfsCounter{0};

}  // namespace

PageCodecVfs::PageCodecVfs(std::string_view passPhrase)
    : name_("orvale-codec-" + std::to_string(gVfsCounter.fetch_add(1))),
      state_(std::make_unique<State>())
{
    state_->base = sqlite3_vfs_find(nullptr);
    if (state_->base == nullptr) {
        throw std::runtime_error("SQLite has no default VFS");
    }
    state_->keyed = !passPhrase.empty();
    if (state_->keyed) {
        state_->fileKey = DeriveFileKey(passPhrase);
    }
    sqlite3_vfs& vfs = state_->vfs;
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(HeaderSize()) + state_->base->szOsFile;
    vfs.mxPathname = state_->base->mxPathname;
    vfs.zName = name_.c_str();
    vfs.pAppData = state_.get();
    vfs.xOpen = VfsOpen;
    vfs.xDelete = VfsDelete;
    vfs.xAccess = VfsAccess;
    vfs.xFullPathname = VfsFullPathname;
    vfs.xDlOpen = VfsDlOpen;
    vfs.xDlError = VfsDlError;
    vfs.xDlSym = VfsDlSym;
    vfs.xDlClose = VfsDlClose;
    vfs.xRandomness = VfsRandomness;
    vfs.xSleep = VfsSleep;
    vfs.xCurrentTime = VfsCurrentTime;
    vfs.xGetLastError = VfsGetLastError;
    vfs.xCurrentTimeInt64 = VfsCurrentTimeInt64;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) {
        throw std::runtime_error("cannot register the page codec VFS");
    }
}

PageCodecVfs::~PageCodecVfs()
{
    sqlite3_vfs_unregister(&state_->vfs);
}

}  // namespace orvale
