// The registry over one SQLite database per hive (see win/registry.h).
//
// Schema (user_version 1):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent, name, fold)
//        UNIQUE(parent, fold)
//   vals(key, fold, name, type, data) PRIMARY KEY(key, fold)
// name is the name as given, in UTF-16LE; fold is the upper-cased name in
// UTF-16BE, so that SQLite's byte order of blobs is the order of UTF-16
// code units and serves the enumeration directly.  data holds the value's
// bytes as Windows stores them (text in UTF-16LE).  The root of a hive is
// the key with id 1 and no parent.  AUTOINCREMENT never gives the id of a
// deleted key to a new one, which is what lets a stale handle see 1018.
//
// Every call runs one transaction on the process's connection to its hive
// (see Connections below).  Writes take the write lock when their
// transaction begins (BEGIN IMMEDIATE), so two writers never deadlock
// while upgrading a read; every call waits up to c_nBusyTimeoutMs for a busy
// hive.  Writers keep the write-ahead log and its index when they close
// (persistent WAL), so a user who may only read the hive finds them in
// place.
//
// A hive file is created complete: a temporary file in the hive's folder
// gets the schema and the root key and is then renamed into place without
// replacing.  A hive that exists therefore always has its tables, and of
// several processes creating one at once, one wins and the others use its
// file.
#include "win/registry.h"

#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"
#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace {

using QZPLAT::g_sys;

constexpr int64_t c_nRootId = 1;
constexpr int c_nBusyTimeoutMs = 10000;
constexpr size_t c_nMaxKeyName = 255;
constexpr size_t c_nMaxValueName = 16383;
constexpr REGSAM c_dwWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                   0x00040000u /* WRITE_DAC */ | 0x00080000u /* WRITE_OWNER */;

// --- Hive files --------------------------------------------------------------

struct HiveLocation {
    std::string strFolder;  // "" when the hive has no place (no home folder)
    std::string strFile;
    const char* pszName;
    mode_t folderMode;
    mode_t fileMode;
};

// The user's home folder: $HOME unless the process runs with raised
// privileges, else the user database's.
std::string HomeFolder() {
    if (g_sys.getauxval(AT_SECURE) == 0) {
        const char* psz = getenv("HOME");
        if (psz != nullptr && psz[0] == '/') return psz;
    }
    struct passwd pw;
    struct passwd* pResult = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(g_sys.geteuid(), &pw, buffer.data(), buffer.size(), &pResult) != 0 ||
        pResult == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') {
        return std::string();
    }
    return pw.pw_dir;
}

HiveLocation LocateHive(bool bLocalMachine) {
    HiveLocation loc;
    loc.pszName = bLocalMachine ? "HKLM.db" : "HKCU.db";
    loc.fileMode = bLocalMachine ? 0644 : 0600;
    loc.folderMode = 0755;
    const std::string strRoot = QZPLAT::PlatformRoot();
    if (!strRoot.empty()) {
        loc.strFolder = strRoot + "/registry";
    } else if (bLocalMachine) {
        loc.strFolder = "/var/lib/ternavo/registry";
    } else {
        loc.folderMode = 0700;
        const char* pszState = g_sys.getauxval(AT_SECURE) == 0 ? getenv("XDG_STATE_HOME") : nullptr;
        if (pszState != nullptr && pszState[0] == '/') {
            loc.strFolder = std::string(pszState) + "/ternavo/registry";
        } else {
            const std::string strHome = HomeFolder();
            if (!strHome.empty()) loc.strFolder = strHome + "/.local/state/ternavo/registry";
        }
    }
    if (!loc.strFolder.empty()) loc.strFile = loc.strFolder + "/" + loc.pszName;
    return loc;
}

// mkdir -p; folders it creates get the mode.  0 or an errno.
int MakeFolders(const std::string& strPath, mode_t mode) {
    for (size_t nAt = 1; nAt <= strPath.size(); ++nAt) {
        if (nAt < strPath.size() && strPath[nAt] != '/') continue;
        const std::string strPrefix = strPath.substr(0, nAt);
        if (g_sys.mkdir(strPrefix.c_str(), mode) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

void SyncFolder(const std::string& strFolder) {
    const int fd = g_sys.open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    g_sys.fsync(fd);
    g_sys.close(fd);
}

// --- SQLite --------------------------------------------------------------

LONG FromSqlite(sqlite3* pDb, int rc) {
    const int nSystemErrno = pDb != nullptr ? sqlite3_system_errno(pDb) : 0;
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_TOOBIG:
            return ERROR_INVALID_PARAMETER;
        case SQLITE_CANTOPEN:
            return nSystemErrno != 0 ? QZPLAT::Win32FromErrno(nSystemErrno) : ERROR_CANTOPEN;
        case SQLITE_IOERR:
            return nSystemErrno == ENOSPC || nSystemErrno == EDQUOT ? ERROR_DISK_FULL
                                                                    : ERROR_REGISTRY_IO_FAILED;
        // A file that is no hive of ours, or a damaged one.
        case SQLITE_ERROR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
        case SQLITE_FORMAT:
            return ERROR_REGISTRY_CORRUPT;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// The prepared statements of one kept connection, by their SQL text:
// preparing costs more than running most of the statements the calls make,
// so each is prepared once per connection.  A statement is handed out reset
// and without bindings, and used by one call at a time (the calls of a
// process run one at a time, see Connections).
class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() {
        for (const Entry& e : m_entries) sqlite3_finalize(e.p);
    }

    // The statement of pszSql (a literal: its address is the key), or null
    // with the result in *pRc.
    sqlite3_stmt* Get(sqlite3* pDb, const char* pszSql, int* pRc) {
        for (const Entry& e : m_entries) {
            if (e.pszSql == pszSql) {
                *pRc = SQLITE_OK;
                return e.p;
            }
        }
        sqlite3_stmt* p = nullptr;
        *pRc = sqlite3_prepare_v3(pDb, pszSql, -1, SQLITE_PREPARE_PERSISTENT, &p, nullptr);
        if (*pRc != SQLITE_OK) {
            sqlite3_finalize(p);
            return nullptr;
        }
        m_entries.push_back({pszSql, p});
        return p;
    }

private:
    struct Entry {
        const char* pszSql;
        sqlite3_stmt* p;
    };
    std::vector<Entry> m_entries;
};

// A connection as a call uses it; who owns it is said where it is opened.
// m_pCache is the kept connection's statement cache (null for a connection
// of one use).
struct Database {
    sqlite3* m_p = nullptr;
    StatementCache* m_pCache = nullptr;

    // Runs one or more statements, prepared anew.
    LONG Exec(const char* pszSql) const {
        return FromSqlite(m_p, sqlite3_exec(m_p, pszSql, nullptr, nullptr, nullptr));
    }
    // Runs one statement without a result, from the cache when there is one.
    LONG Run(const char* pszSql) const;
};

// Opens a connection with the flags every connection of the registry has.
LONG OpenConnection(const std::string& strFile, int nFlags, Database* pDb) {
    const int rc = sqlite3_open_v2(
        strFile.c_str(), &pDb->m_p,
        nFlags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        const LONG lResult = FromSqlite(pDb->m_p, rc);
        sqlite3_close_v2(pDb->m_p);
        pDb->m_p = nullptr;
        return lResult;
    }
    sqlite3_busy_timeout(pDb->m_p, c_nBusyTimeoutMs);
    return ERROR_SUCCESS;
}

// A prepared statement; Bind* take the parameters in order.
// Statements of a kept connection come from its cache and go back to it
// reset, so that no statement keeps a transaction open.
class Statement {
public:
    Statement(const Database& db, const char* pszSql) : m_pDb(db.m_p), m_pCache(db.m_pCache) {
        if (m_pCache != nullptr) {
            m_p = m_pCache->Get(m_pDb, pszSql, &m_rc);
        } else {
            m_rc = sqlite3_prepare_v2(m_pDb, pszSql, -1, &m_p, nullptr);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() {
        if (m_pCache == nullptr) {
            sqlite3_finalize(m_p);
        } else if (m_p != nullptr) {
            sqlite3_reset(m_p);
            sqlite3_clear_bindings(m_p);
        }
    }

    Statement& BindInt(int64_t n) {
        if (m_rc == SQLITE_OK) m_rc = sqlite3_bind_int64(m_p, ++m_nParam, n);
        return *this;
    }
    // The bytes must live until the statement has run.  An empty blob is
    // bound as one (not as NULL).
    Statement& BindBlob(const std::string& bytes) {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_blob(m_p, ++m_nParam, bytes.data(), static_cast<int>(bytes.size()),
                                     SQLITE_STATIC);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_rc == SQLITE_OK ? sqlite3_step(m_p) : m_rc; }
    LONG Run() {
        const int rc = Step();
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(m_pDb, rc);
    }
    LONG Error(int rc) const { return FromSqlite(m_pDb, rc); }

    int64_t ColumnInt(int i) { return sqlite3_column_int64(m_p, i); }
    std::string ColumnBlob(int i) {
        const void* p = sqlite3_column_blob(m_p, i);
        const int cb = sqlite3_column_bytes(m_p, i);
        return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), cb);
    }

private:
    sqlite3* m_pDb;
    StatementCache* m_pCache;
    sqlite3_stmt* m_p = nullptr;
    int m_rc;
    int m_nParam = 0;
};

LONG Database::Run(const char* pszSql) const { return Statement(*this, pszSql).Run(); }

// Fills a fresh, empty file with the hive's schema and root key.
LONG InitHiveFile(const std::string& strFile) {
    Database db;
    LONG lResult = OpenConnection(strFile, SQLITE_OPEN_READWRITE, &db);
    if (lResult == ERROR_SUCCESS) {
        lResult = db.Exec(
            "PRAGMA journal_mode=WAL;"
            "PRAGMA synchronous=FULL;"
            "BEGIN IMMEDIATE;"
            "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER,"
            " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
            "CREATE TABLE vals(key INTEGER NOT NULL, fold BLOB NOT NULL, name BLOB NOT NULL,"
            " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
            "INSERT INTO keys(id, parent, name, fold) VALUES(1, NULL, x'', x'');"
            "PRAGMA user_version=1;"
            "COMMIT;");
        sqlite3_close_v2(db.m_p);
    }
    return lResult;
}

void RemoveHiveFiles(const std::string& strFile) {
    for (const char* pszSuffix : {"", "-wal", "-shm", "-journal"})
        g_sys.unlink((strFile + pszSuffix).c_str());
}

// Creates the hive file, unless another process does so first.
LONG CreateHive(const HiveLocation& loc) {
    int nError = MakeFolders(loc.strFolder, loc.folderMode);
    if (nError != 0) return QZPLAT::Win32FromErrno(nError);
    const std::string strTemp = loc.strFolder + "/." + loc.pszName + "." +
                                std::to_string(getpid()) + "." +
                                std::to_string(static_cast<long>(syscall(SYS_gettid))) + ".new";
    // A name of a thread that is gone may be left over from a killed process.
    RemoveHiveFiles(strTemp);
    const int fd = g_sys.open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              loc.fileMode);
    if (fd < 0) return QZPLAT::Win32FromErrno(errno);
    const int nChmod = g_sys.fchmod(fd, loc.fileMode);  // whatever the umask
    nError = nChmod != 0 ? errno : 0;
    g_sys.close(fd);
    LONG lResult = nError != 0 ? QZPLAT::Win32FromErrno(nError) : InitHiveFile(strTemp);
    if (lResult == ERROR_SUCCESS) {
        if (g_sys.renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD, loc.strFile.c_str(),
                            RENAME_NOREPLACE) == 0) {
            SyncFolder(loc.strFolder);
        } else if (errno != EEXIST) {
            lResult = QZPLAT::Win32FromErrno(errno);
        }
    }
    RemoveHiveFiles(strTemp);
    return lResult;
}

enum class HiveAccess {
    kRead,    // a missing hive is ERROR_FILE_NOT_FOUND
    kWrite,   // the same; a hive the caller cannot write is 5
    kCreate,  // kWrite, and a missing hive is created
};

// --- Connections -------------------------------------------------------------
//
// One connection per hive file and process is kept between calls: opening
// one costs more than most calls do (the first connection of a process
// rebuilds the log's index).  The calls of a process run one at a time
// under one lock, which is also what makes one connection enough.  Before
// the process forks, the connections are closed (SQLite forbids using one
// in a child, and a child that opened its own next to an inherited one
// would share the inherited one's lock bookkeeping); a connection is also
// dropped when the hive's path no longer names the file it opened.
//
// Connections are never closed at exit.  Writers checkpoint after every
// commit, so the log another process finds holds at most the last
// transaction and its recovery is short.

struct Connection {
    std::string strFile;
    dev_t dev;
    ino_t ino;
    bool bWritable;
    Database db;
    std::unique_ptr<StatementCache> pCache;
};

struct Connections {
    std::mutex m_lock;
    std::vector<Connection> m_open;

    void Close(std::vector<Connection>::iterator it) {
        it->pCache.reset();  // its statements end before the connection
        sqlite3_close_v2(it->db.m_p);
        m_open.erase(it);
    }
};

Connections* g_pConnections = nullptr;

void CloseBeforeFork() {
    g_pConnections->m_lock.lock();
    while (!g_pConnections->m_open.empty()) g_pConnections->Close(g_pConnections->m_open.begin());
}

void UnlockAfterFork() { g_pConnections->m_lock.unlock(); }

// Constructed on first use and never destroyed, so that calls from static
// destructors and exiting threads still find it.
Connections& TheConnections() {
    static Connections* s_p = [] {
        g_pConnections = new Connections;
        pthread_atfork(CloseBeforeFork, UnlockAfterFork, UnlockAfterFork);
        return g_pConnections;
    }();
    return *s_p;
}

// A call's hold on the connections: the lock for the whole call, and the
// connection of its hive once OpenHive has found it.
class Session {
public:
    Session() : m_guard(TheConnections().m_lock) {}
    Database m_db;

private:
    std::lock_guard<std::mutex> m_guard;
};

// The kept connection to a hive file, opened or replaced as needed.
LONG Connect(const std::string& strFile, bool bWrite, Database* pDb) {
    struct stat st;
    if (g_sys.stat(strFile.c_str(), &st) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : QZPLAT::Win32FromErrno(errno);
    Connections& connections = TheConnections();
    auto it = std::find_if(connections.m_open.begin(), connections.m_open.end(),
                           [&](const Connection& c) { return c.strFile == strFile; });
    if (it != connections.m_open.end() &&
        (it->dev != st.st_dev || it->ino != st.st_ino || (bWrite && !it->bWritable))) {
        connections.Close(it);
        it = connections.m_open.end();
    }
    if (it == connections.m_open.end()) {
        // A connection that may write serves the reads too.
        const bool bWritable =
            bWrite || g_sys.faccessat(AT_FDCWD, strFile.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
        Connection c = {strFile, st.st_dev, st.st_ino, bWritable, Database(), nullptr};
        LONG lResult = OpenConnection(
            strFile, bWritable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, &c.db);
        if (lResult == ERROR_SUCCESS && bWritable) {
            // The log and its index stay when a writer closes, for readers
            // who could not create them.
            int nOn = 1;
            sqlite3_file_control(c.db.m_p, "main", SQLITE_FCNTL_PERSIST_WAL, &nOn);
            lResult = c.db.Exec(
                "PRAGMA synchronous=NORMAL;"
                "PRAGMA wal_autocheckpoint=1;"
                "PRAGMA journal_size_limit=0");
            if (lResult != ERROR_SUCCESS) sqlite3_close_v2(c.db.m_p);
        }
        if (lResult != ERROR_SUCCESS) return lResult;
        c.pCache = std::make_unique<StatementCache>();
        c.db.m_pCache = c.pCache.get();
        connections.m_open.push_back(std::move(c));
        it = connections.m_open.end() - 1;
    }
    *pDb = it->db;
    return ERROR_SUCCESS;
}

// Finds the hive for one call; the session holds the connection.
LONG OpenHive(const HiveLocation& loc, HiveAccess access, Session& session) {
    if (loc.strFile.empty()) return ERROR_PATH_NOT_FOUND;
    const bool bWrite = access != HiveAccess::kRead;
    if (g_sys.faccessat(AT_FDCWD, loc.strFile.c_str(), bWrite ? R_OK | W_OK : R_OK, AT_EACCESS) !=
        0) {
        const int nError = errno;
        if (nError == EROFS) return ERROR_ACCESS_DENIED;
        if (nError != ENOENT) return QZPLAT::Win32FromErrno(nError);
        if (access != HiveAccess::kCreate) return ERROR_FILE_NOT_FOUND;
        const LONG lResult = CreateHive(loc);
        if (lResult != ERROR_SUCCESS) return lResult;
    }
    return Connect(loc.strFile, bWrite, &session.m_db);
}

// Runs body() as one transaction: committed when it gives 0, else rolled
// back.
template <class Body>
LONG InTransaction(Database& db, bool bWrite, Body&& body) {
    LONG lResult = db.Run(bWrite ? "BEGIN IMMEDIATE" : "BEGIN");
    if (lResult != ERROR_SUCCESS) return lResult;
    lResult = body();
    if (lResult == ERROR_SUCCESS) lResult = db.Run("COMMIT");
    if (lResult != ERROR_SUCCESS && !sqlite3_get_autocommit(db.m_p)) db.Run("ROLLBACK");
    return lResult;
}

// --- Names and data --------------------------------------------------------

std::string NameBlob(std::wstring_view name) { return QZPLAT::WideToUtf16Le(name); }

std::string FoldBlob(std::wstring_view name) {
    std::wstring upper(name);
    for (wchar_t& c : upper) c = QZPLAT::ToUpperInvariant(c);
    const std::u16string units = QZPLAT::WideToUtf16(upper);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    }
    return bytes;
}

bool IsTextType(DWORD dwType) {
    return dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ;
}

// The caller's bytes as the hive stores them.
std::string StoredData(DWORD dwType, const BYTE* pData, DWORD cbData) {
    if (cbData == 0) return std::string();
    if (!IsTextType(dwType)) return std::string(reinterpret_cast<const char*>(pData), cbData);
    std::wstring text(cbData / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), pData, text.size() * sizeof(wchar_t));
    return QZPLAT::WideToUtf16Le(text);
}

// The stored bytes as the caller reads them.
std::string CallerData(DWORD dwType, const std::string& stored) {
    if (!IsTextType(dwType)) return stored;
    const std::wstring text = QZPLAT::Utf16LeToWide(stored.data(), stored.size());
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::wstring_view NameOrEmpty(LPCWSTR psz) { return psz == nullptr ? std::wstring_view() : psz; }

// Splits a key path at "\"; one trailing separator is allowed.
LONG SplitPath(LPCWSTR pszPath, std::vector<std::wstring_view>* pParts) {
    std::wstring_view path = NameOrEmpty(pszPath);
    if (!path.empty() && path.back() == L'\\') {
        path.remove_suffix(1);
        if (path.empty()) return ERROR_BAD_PATHNAME;
    }
    while (!path.empty()) {
        const size_t nSep = path.find(L'\\');
        const std::wstring_view part = path.substr(0, nSep);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (QZPLAT::Utf16Length(part) > c_nMaxKeyName) return ERROR_INVALID_PARAMETER;
        pParts->push_back(part);
        path = nSep == std::wstring_view::npos ? std::wstring_view() : path.substr(nSep + 1);
    }
    return ERROR_SUCCESS;
}

// --- Keys ----------------------------------------------------------------

REGSAM NormalizeAccess(REGSAM sam) {
    if (sam & GENERIC_READ) sam |= KEY_READ;
    if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE) sam |= KEY_EXECUTE;
    if (sam & GENERIC_ALL) sam |= KEY_ALL_ACCESS;
    return sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | KEY_WOW64_32KEY |
                   KEY_WOW64_64KEY);
}

class KeyObject final : public QZPLAT::HandleObject {
public:
    KeyObject(HiveLocation loc, int64_t nId, REGSAM access)
        : m_loc(std::move(loc)), m_nId(nId), m_access(access) {}
    const HiveLocation m_loc;
    const int64_t m_nId;
    const REGSAM m_access;
};

// What a key handle stands for in one call.
struct KeyRef {
    HiveLocation loc;
    int64_t nId;
    REGSAM access;
};

LONG ResolveKey(HKEY hKey, KeyRef* pRef) {
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) {
        *pRef = {LocateHive(hKey == HKEY_LOCAL_MACHINE), c_nRootId, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    std::shared_ptr<KeyObject> pKey = QZPLAT::LookupHandle<KeyObject>(hKey);
    if (!pKey) return ERROR_INVALID_HANDLE;
    *pRef = {pKey->m_loc, pKey->m_nId, pKey->m_access};
    return ERROR_SUCCESS;
}

LONG CheckKeyAlive(Database& db, int64_t nId) {
    Statement st(db, "SELECT 1 FROM keys WHERE id = ?");
    const int rc = st.BindInt(nId).Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : st.Error(rc);
}

// The child of a key by name: 0 with its id, 2 when there is none.
LONG FindChild(Database& db, int64_t nParent, std::wstring_view name, int64_t* pId) {
    const std::string fold = FoldBlob(name);
    Statement st(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    const int rc = st.BindInt(nParent).BindBlob(fold).Step();
    if (rc == SQLITE_ROW) {
        *pId = st.ColumnInt(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : st.Error(rc);
}

LONG WalkPath(Database& db, int64_t nStart, const std::vector<std::wstring_view>& parts,
              int64_t* pId) {
    LONG lResult = CheckKeyAlive(db, nStart);
    *pId = nStart;
    for (size_t i = 0; lResult == ERROR_SUCCESS && i < parts.size(); ++i)
        lResult = FindChild(db, *pId, parts[i], pId);
    return lResult;
}

HKEY NewKeyHandle(HiveLocation loc, int64_t nId, REGSAM sam) {
    return static_cast<HKEY>(QZPLAT::RegisterHandle(
        std::make_shared<KeyObject>(std::move(loc), nId, NormalizeAccess(sam))));
}

bool BothViews(REGSAM sam) { return (sam & KEY_WOW64_32KEY) != 0 && (sam & KEY_WOW64_64KEY) != 0; }

// The common frame of the calls on one key: resolve the handle, check its
// rights, open the hive, and run body(db, ref) in one transaction on a live
// key.  For the root of a hive that does not exist, the result is
// missingRoot(ref).
template <class Body, class MissingRoot>
LONG OnKey(HKEY hKey, REGSAM needed, HiveAccess access, MissingRoot&& missingRoot, Body&& body) {
    KeyRef ref;
    LONG lResult = ResolveKey(hKey, &ref);
    if (lResult != ERROR_SUCCESS) return lResult;
    if ((ref.access & needed) != needed) return ERROR_ACCESS_DENIED;
    // Only a hive's root may bring the hive into being.
    if (access == HiveAccess::kCreate && ref.nId != c_nRootId) access = HiveAccess::kWrite;
    Session session;
    lResult = OpenHive(ref.loc, access, session);
    if (lResult == ERROR_FILE_NOT_FOUND)
        return ref.nId == c_nRootId ? missingRoot(ref) : ERROR_KEY_DELETED;
    if (lResult != ERROR_SUCCESS) return lResult;
    Database& db = session.m_db;
    return InTransaction(db, access != HiveAccess::kRead, [&]() -> LONG {
        const LONG lAlive = CheckKeyAlive(db, ref.nId);
        return lAlive != ERROR_SUCCESS ? lAlive : body(db, ref);
    });
}

template <LONG lResult>
LONG Fixed(const KeyRef&) {
    return lResult;
}

LONG CheckValueName(LPCWSTR pszName) {
    return QZPLAT::Utf16Length(NameOrEmpty(pszName)) > c_nMaxValueName ? ERROR_INVALID_PARAMETER
                                                                       : ERROR_SUCCESS;
}

}  // namespace

extern "C" LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                 PHKEY phkResult) {
    if (phkResult == nullptr || BothViews(samDesired)) return ERROR_INVALID_PARAMETER;
    std::vector<std::wstring_view> parts;
    LONG lResult = SplitPath(lpSubKey, &parts);
    if (lResult != ERROR_SUCCESS) return lResult;
    const bool bWrite = (NormalizeAccess(samDesired) & c_dwWriteRights) != 0;
    HiveLocation loc;
    int64_t nId = 0;
    lResult = OnKey(
        hKey, 0, bWrite ? HiveAccess::kWrite : HiveAccess::kRead,
        [&](const KeyRef& ref) -> LONG {
            loc = ref.loc;
            nId = c_nRootId;
            return parts.empty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        },
        [&](Database& db, const KeyRef& ref) -> LONG {
            loc = ref.loc;
            return WalkPath(db, ref.nId, parts, &nId);
        });
    if (lResult == ERROR_SUCCESS) *phkResult = NewKeyHandle(std::move(loc), nId, samDesired);
    return lResult;
}

extern "C" LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                   DWORD dwOptions, REGSAM samDesired,
                                   const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                   PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (phkResult == nullptr || lpSubKey == nullptr || dwOptions != REG_OPTION_NON_VOLATILE ||
        BothViews(samDesired)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::wstring_view> parts;
    LONG lResult = SplitPath(lpSubKey, &parts);
    if (lResult != ERROR_SUCCESS) return lResult;
    HiveLocation loc;
    int64_t nId = 0;
    bool bCreated = false;
    lResult = OnKey(
        hKey, 0, HiveAccess::kCreate, Fixed<ERROR_FILE_NOT_FOUND>,
        [&](Database& db, const KeyRef& ref) -> LONG {
            loc = ref.loc;
            nId = ref.nId;
            for (std::wstring_view part : parts) {
                int64_t nChild = 0;
                LONG lStep = bCreated ? ERROR_FILE_NOT_FOUND : FindChild(db, nId, part, &nChild);
                if (lStep == ERROR_FILE_NOT_FOUND) {
                    if (!bCreated && (ref.access & KEY_CREATE_SUB_KEY) == 0)
                        return ERROR_ACCESS_DENIED;
                    const std::string name = NameBlob(part);
                    const std::string fold = FoldBlob(part);
                    Statement st(db, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
                    lStep = st.BindInt(nId).BindBlob(name).BindBlob(fold).Run();
                    nChild = sqlite3_last_insert_rowid(db.m_p);
                    bCreated = true;
                }
                if (lStep != ERROR_SUCCESS) return lStep;
                nId = nChild;
            }
            return ERROR_SUCCESS;
        });
    if (lResult != ERROR_SUCCESS) return lResult;
    *phkResult = NewKeyHandle(std::move(loc), nId, samDesired);
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = bCreated ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                    LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr))
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_QUERY_VALUE, HiveAccess::kRead, Fixed<ERROR_FILE_NOT_FOUND>,
                 [&](Database& db, const KeyRef& ref) -> LONG {
                     const std::string fold = FoldBlob(NameOrEmpty(lpValueName));
                     Statement st(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
                     const int rc = st.BindInt(ref.nId).BindBlob(fold).Step();
                     if (rc != SQLITE_ROW)
                         return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : st.Error(rc);
                     const DWORD dwType = static_cast<DWORD>(st.ColumnInt(0));
                     const std::string data = CallerData(dwType, st.ColumnBlob(1));
                     if (data.size() > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
                     const DWORD cbData = static_cast<DWORD>(data.size());
                     if (lpType != nullptr) *lpType = dwType;
                     if (lpData != nullptr && *lpcbData < cbData) {
                         *lpcbData = cbData;
                         return ERROR_MORE_DATA;
                     }
                     if (lpData != nullptr) std::memcpy(lpData, data.data(), cbData);
                     if (lpcbData != nullptr) *lpcbData = cbData;
                     return ERROR_SUCCESS;
                 });
}

extern "C" LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                  const BYTE* lpData, DWORD cbData) {
    if ((lpData == nullptr && cbData != 0) || CheckValueName(lpValueName) != ERROR_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    const std::wstring_view name = NameOrEmpty(lpValueName);
    const std::string nameBlob = NameBlob(name);
    const std::string fold = FoldBlob(name);
    const std::string data = StoredData(dwType, lpData, cbData);
    return OnKey(hKey, KEY_SET_VALUE, HiveAccess::kCreate, Fixed<ERROR_FILE_NOT_FOUND>,
                 [&](Database& db, const KeyRef& ref) -> LONG {
                     Statement st(db,
                                  "INSERT INTO vals(key, fold, name, type, data)"
                                  " VALUES(?, ?, ?, ?, ?) ON CONFLICT(key, fold)"
                                  " DO UPDATE SET type = excluded.type, data = excluded.data");
                     return st.BindInt(ref.nId)
                         .BindBlob(fold)
                         .BindBlob(nameBlob)
                         .BindInt(dwType)
                         .BindBlob(data)
                         .Run();
                 });
}

extern "C" LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return OnKey(hKey, KEY_SET_VALUE, HiveAccess::kWrite, Fixed<ERROR_FILE_NOT_FOUND>,
                 [&](Database& db, const KeyRef& ref) -> LONG {
                     const std::string fold = FoldBlob(NameOrEmpty(lpValueName));
                     Statement st(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
                     const LONG lRun = st.BindInt(ref.nId).BindBlob(fold).Run();
                     if (lRun != ERROR_SUCCESS) return lRun;
                     return sqlite3_changes(db.m_p) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
                 });
}

extern "C" LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::wstring_view> parts;
    const LONG lResult = SplitPath(lpSubKey, &parts);
    if (lResult != ERROR_SUCCESS) return lResult;
    return OnKey(
        hKey, 0, HiveAccess::kWrite,
        [&](const KeyRef&) -> LONG {
            return parts.empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        },
        [&](Database& db, const KeyRef& ref) -> LONG {
            int64_t nId = 0;
            LONG lStep = WalkPath(db, ref.nId, parts, &nId);
            if (lStep != ERROR_SUCCESS) return lStep;
            if (nId == c_nRootId) return ERROR_ACCESS_DENIED;
            Statement child(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
            const int rc = child.BindInt(nId).Step();
            if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
            if (rc != SQLITE_DONE) return child.Error(rc);
            lStep = Statement(db, "DELETE FROM vals WHERE key = ?").BindInt(nId).Run();
            if (lStep != ERROR_SUCCESS) return lStep;
            return Statement(db, "DELETE FROM keys WHERE id = ?").BindInt(nId).Run();
        });
}

extern "C" LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                 LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                 PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr)
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, HiveAccess::kRead, Fixed<ERROR_NO_MORE_ITEMS>,
                 [&](Database& db, const KeyRef& ref) -> LONG {
                     Statement st(db,
                                  "SELECT name FROM keys WHERE parent = ? ORDER BY fold"
                                  " LIMIT 1 OFFSET ?");
                     const int rc = st.BindInt(ref.nId).BindInt(dwIndex).Step();
                     if (rc != SQLITE_ROW)
                         return rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : st.Error(rc);
                     const std::string blob = st.ColumnBlob(0);
                     const std::wstring name = QZPLAT::Utf16LeToWide(blob.data(), blob.size());
                     if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
                     std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
                     *lpcchName = static_cast<DWORD>(name.size());
                     if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0)
                         lpClass[0] = L'\0';
                     if (lpcchClass != nullptr) *lpcchClass = 0;
                     if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
                     return ERROR_SUCCESS;
                 });
}

extern "C" LSTATUS RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    // Held while the handle leaves the table, so that its address cannot
    // be given to another object in between.
    std::shared_ptr<KeyObject> pKey = QZPLAT::LookupHandle<KeyObject>(hKey);
    if (!pKey) return ERROR_INVALID_HANDLE;
    QZPLAT::UnregisterHandle(hKey);
    return ERROR_SUCCESS;
}
