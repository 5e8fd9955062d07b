/*
 * Keeps an in-memory registry tree behind the Win32 registry functions and stores it as one text
 * file. The calls share one Registry: they take its mutex, resolve the handle to a node, walk the
 * split subkey path, and after a change write the whole file again through Persist. The 8-bit
 * variants convert names and text and join the same path, so text is held as UTF-16. Removed nodes
 * are marked as deleted because open handles may still own them. The file is read on first use,
 * when the environment names one, or later through SetRegistryFile.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>
#include "process.h"
#include "wholefile.h"
#include "winreg.h"
#include "wtext.h"

struct HKEY__;

namespace {

// Text data is kept as UTF-16 bytes including the terminator; an empty name stands for the key's
// default value.
struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Children are owned through shared pointers, so a Node's address stays valid while the vector
// grows. The parent pointer is raw and may dangle once a node is cut off from the tree; the
// deleted flag must therefore be checked before it is followed.
struct Node {
    std::u16string name;
    Node* parent = nullptr;
    bool deleted = false;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<Value> values;

    Node* Child(std::u16string_view n) const
    {
        for (const auto& c : children)
            if (plat::EqualsIgnoreCaseW(c->name, n)) return c.get();
        return nullptr;
    }
    Value* FindValue(std::u16string_view n)
    {
        for (auto& v : values)
            if (plat::EqualsIgnoreCaseW(v.name, n)) return &v;
        return nullptr;
    }
};

// The index here is also the offset of the predefined handle: 0x80000001 is root 1,
// HKEY_CURRENT_USER. The order must not change apart from the handle values.
constexpr const char16_t* kRootNames[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE"};
constexpr std::uintptr_t kFirstRoot = 0x80000000u;
constexpr std::size_t kRoots = 3;

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Node> roots[kRoots];
    std::string file;

    Registry()
    {
        for (std::size_t i = 0; i < kRoots; ++i) {
            roots[i] = std::make_shared<Node>();
            roots[i]->name = kRootNames[i];
        }
    }
};

} // namespace

// An open key: keeps its node alive; a deleted node answers ERROR_KEY_DELETED.
struct HKEY__ {
    std::shared_ptr<Node> node;
};

namespace {

bool LoadFileLocked(Registry& r, const std::string& path);

Registry& Reg()
{
    // Allocated once and never destroyed, so registry calls made while static objects are torn
    // down still find it. The load inside the initialiser works on r directly, as calling Reg()
    // from there would re-enter the unfinished initialisation.
    static Registry* registry = [] {
        auto* r = new Registry();
        if (auto path = plat::GetEnv("IOLINK_COM_REGISTRY"); path && !path->empty()) {
            r->file = *path;
            LoadFileLocked(*r, r->file);
        }
        return r;
    }();
    return *registry;
}

// Predefined handles are plain numbers, not pointers, so this test has to come before a handle is
// dereferenced or deleted.
bool IsRoot(HKEY k)
{
    const auto v = reinterpret_cast<std::uintptr_t>(k);
    return v >= kFirstRoot && v < kFirstRoot + kRoots;
}

// Turns a handle into a raw node that can be relied on only while the caller holds the mutex. On
// null the status says why: no handle at all, or a key deleted since it was opened. Status is left
// alone on success, so callers preset it.
Node* Resolve(Registry& r, HKEY k, LSTATUS* status)
{
    if (k == nullptr) {
        *status = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (IsRoot(k)) return r.roots[reinterpret_cast<std::uintptr_t>(k) - kFirstRoot].get();
    if (k->node->deleted) {
        *status = ERROR_KEY_DELETED;
        return nullptr;
    }
    return k->node.get();
}

std::vector<std::u16string> SplitPath(const char16_t* path)
{
    std::vector<std::u16string> parts;
    if (path == nullptr) return parts;
    std::u16string cur;
    for (const char16_t* p = path; *p != 0; ++p) {
        if (*p == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(*p);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

Node* Walk(Node* from, const std::vector<std::u16string>& parts)
{
    for (const auto& p : parts) {
        from = from->Child(p);
        if (from == nullptr) return nullptr;
    }
    return from;
}

std::shared_ptr<Node> SharedOf(Node* n)
{
    // A root has no parent to search, so it is looked up among the registry's roots. Reg() does
    // not take the mutex, which lets this run while the caller holds it.
    if (n->parent == nullptr) {
        for (auto& root : Reg().roots)
            if (root.get() == n) return root;
        return nullptr;
    }
    for (auto& c : n->parent->children)
        if (c.get() == n) return c;
    return nullptr;
}

// Marks the whole subtree, since a handle may be open on any descendant. It has to run before the
// subtree is unlinked, while the nodes are certain to exist.
void MarkDeleted(Node* n)
{
    n->deleted = true;
    for (auto& c : n->children) MarkDeleted(c.get());
}

// ---- the file form -------------------------------------------------------------------------
// A header line, then one section per key in the .reg style:
//   [HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32]
//   @="/path/module.so"
//   "ThreadingModel"="Apartment"
//   "Count"=dword:0000000a
// Texts are UTF-8 with \\ and \" escaped; other types are hex(<type>):<bytes>.

constexpr const char* kHeader = "IOLINK COM REGISTRY 1";

// Newlines are escaped because the reader works line by line. The backslash is doubled, so C:\new
// is written as C:\\new and its n is not taken for a newline escape on the way back.
std::string Quote(const std::u16string& s)
{
    std::string out = "\"";
    for (char c : plat::Utf16ToUtf8(s)) {
        if (c == '\\' || c == '"') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

std::u16string TextOfValue(const Value& v)
{
    // An odd last byte is dropped by the division: 7 bytes give 3 units. All trailing nulls are
    // then removed, not just one.
    std::u16string s(v.data.size() / 2, u'\0');
    std::memcpy(s.data(), v.data.data(), s.size() * 2);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// A key without values still gets its section line, which is how empty keys survive a save. The
// form of a value depends on type and size: REG_SZ becomes quoted text, a 4-byte REG_DWORD of 10
// becomes dword:0000000a, and the rest, REG_EXPAND_SZ included, goes out as raw hex bytes.
void WriteNode(std::ostream& out, const Node& n, const std::string& path)
{
    out << '[' << path << "]\n";
    for (const auto& v : n.values) {
        out << (v.name.empty() ? std::string("@") : Quote(v.name)) << '=';
        if (v.type == REG_SZ) {
            out << Quote(TextOfValue(v));
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            DWORD d;
            std::memcpy(&d, v.data.data(), 4);
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", d);
            out << buf;
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out << buf;
            for (std::size_t i = 0; i < v.data.size(); ++i) {
                std::snprintf(buf, sizeof buf, "%s%02x", i == 0 ? "" : ",", v.data[i]);
                out << buf;
            }
        }
        out << '\n';
    }
    std::vector<const Node*> kids;
    for (const auto& c : n.children) kids.push_back(c.get());
    std::sort(kids.begin(), kids.end(),
              [](const Node* a, const Node* b) { return plat::CompareIgnoreCaseW(a->name, b->name) < 0; });
    for (const Node* c : kids) WriteNode(out, *c, path + "\\" + plat::Utf16ToUtf8(c->name));
}

bool SaveLocked(Registry& r, const std::string& path)
{
    // The text is built in full before the file is touched. Roots with neither keys nor values are
    // left out, so an empty registry is just the header.
    std::ostringstream out;
    out << kHeader << '\n';
    for (const auto& root : r.roots)
        if (!root->children.empty() || !root->values.empty()) WriteNode(out, *root, plat::Utf16ToUtf8(root->name));
    const std::string text = out.str();
    return plat::SaveFileWhole(path, std::as_bytes(std::span(text.data(), text.size()))).Saved();
}

// The caller holds the mutex. Without a file name the registry lives in memory only.
void Persist(Registry& r)
{
    if (!r.file.empty()) SaveLocked(r, r.file);
}

// Reads a quoted text at s[i] (after the opening quote); leaves i after the closing quote.
bool Unquote(const std::string& s, std::size_t& i, std::u16string* out)
{
    std::string raw;
    for (; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            raw.push_back(s[i] == 'n' ? '\n' : s[i]);
        } else if (s[i] == '"') {
            ++i;
            *out = plat::Utf8ToUtf16(raw);
            return true;
        } else {
            raw.push_back(s[i]);
        }
    }
    return false;
}

Value MakeText(const std::u16string& name, DWORD type, const std::u16string& text)
{
    Value v{name, type, {}};
    // The extra unit is the terminator that c_str() supplies, so an empty text takes 2 bytes.
    v.data.resize((text.size() + 1) * 2);
    std::memcpy(v.data.data(), text.c_str(), v.data.size());
    return v;
}

bool ParseInto(Registry& r, const std::string& content)
{
    std::istringstream in(content);
    std::string line;
    if (!std::getline(in, line) || line.rfind(kHeader, 0) != 0) return false;
    // Parsing fills separate trees and swaps them in at the end. A bad line, or an exception from
    // stoul that LoadFileLocked catches, thus leaves the current registry as it was.
    std::shared_ptr<Node> fresh[kRoots];
    for (std::size_t i = 0; i < kRoots; ++i) {
        fresh[i] = std::make_shared<Node>();
        fresh[i]->name = kRootNames[i];
    }
    Node* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return false;
            const auto parts = SplitPath(plat::Utf8ToUtf16(line.substr(1, line.size() - 2)).c_str());
            if (parts.empty()) return false;
            current = nullptr;
            for (std::size_t i = 0; i < kRoots; ++i)
                if (plat::EqualsIgnoreCaseW(parts[0], kRootNames[i])) current = fresh[i].get();
            if (current == nullptr) return false;
            // Missing levels are created on the way, so a section may come before its parents, and
            // a repeated section adds to the same node.
            for (std::size_t p = 1; p < parts.size(); ++p) {
                Node* next = current->Child(parts[p]);
                if (next == nullptr) {
                    auto n = std::make_shared<Node>();
                    n->name = parts[p];
                    n->parent = current;
                    current->children.push_back(n);
                    next = n.get();
                }
                current = next;
            }
            continue;
        }
        if (current == nullptr) return false;
        std::size_t i = 0;
        std::u16string name;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] == '"') {
            i = 1;
            if (!Unquote(line, i, &name)) return false;
        } else {
            return false;
        }
        if (i >= line.size() || line[i] != '=') return false;
        ++i;
        Value v;
        if (line.compare(i, 1, "\"") == 0) {
            ++i;
            std::u16string text;
            if (!Unquote(line, i, &text)) return false;
            v = MakeText(name, REG_SZ, text);
        } else if (line.compare(i, 6, "dword:") == 0) {
            const DWORD d = static_cast<DWORD>(std::stoul(line.substr(i + 6), nullptr, 16));
            v = Value{name, REG_DWORD, std::vector<BYTE>(4)};
            std::memcpy(v.data.data(), &d, 4);
        } else if (line.compare(i, 4, "hex(") == 0) {
            const std::size_t close = line.find("):", i);
            if (close == std::string::npos) return false;
            v.name = name;
            // For @=hex(3):01,ff the value starts at i = 2 and close is 7, so the type is the one
            // character at 6 and the bytes start at 9.
            v.type = static_cast<DWORD>(std::stoul(line.substr(i + 4, close - i - 4), nullptr, 16));
            std::istringstream bytes(line.substr(close + 2));
            std::string b;
            while (std::getline(bytes, b, ','))
                if (!b.empty()) v.data.push_back(static_cast<BYTE>(std::stoul(b, nullptr, 16)));
        } else {
            return false;
        }
        // A name given twice under one key keeps the last value.
        if (Value* old = current->FindValue(name)) *old = v;
        else current->values.push_back(v);
    }
    for (std::size_t i = 0; i < kRoots; ++i) {
        // Handles opened on the old tree now answer ERROR_KEY_DELETED instead of editing nodes
        // that are no longer saved.
        MarkDeleted(r.roots[i].get());
        r.roots[i] = fresh[i];
    }
    return true;
}

bool LoadFileLocked(Registry& r, const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return true; // a file not yet written is an empty registry
    std::ostringstream content;
    content << f.rdbuf();
    try {
        return ParseInto(r, content.str());
    } catch (const std::exception&) {
        return false;
    }
}

std::u16string Widen(LPCSTR s) { return s == nullptr ? std::u16string() : plat::AnsiToUtf16(s); }

} // namespace

// The options and access mask are ignored. An empty path opens the base key again; even for a root
// this yields an allocated handle, which RegCloseKey must free.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* base = Resolve(r, hKey, &status);
    if (base == nullptr) return status;
    Node* n = Walk(base, SplitPath(lpSubKey));
    if (n == nullptr) return ERROR_FILE_NOT_FOUND;
    *phkResult = new HKEY__{SharedOf(n)};
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    const std::u16string w = Widen(lpSubKey);
    return RegOpenKeyExW(hKey, lpSubKey == nullptr ? nullptr : w.c_str(), ulOptions, samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY phkResult,
                        DWORD* lpdwDisposition)
{
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* n = Resolve(r, hKey, &status);
    if (n == nullptr) return status;
    bool created = false;
    // Creates each missing level. If CLSID exists and CLSID\{X}\InprocServer32 is asked for, two
    // nodes are added, the file is written once and the disposition is REG_CREATED_NEW_KEY.
    for (const auto& part : SplitPath(lpSubKey)) {
        Node* next = n->Child(part);
        if (next == nullptr) {
            auto fresh = std::make_shared<Node>();
            fresh->name = part;
            fresh->parent = n;
            n->children.push_back(fresh);
            next = fresh.get();
            created = true;
        }
        n = next;
    }
    if (created) Persist(r);
    if (lpdwDisposition != nullptr) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = new HKEY__{SharedOf(n)};
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD dwOptions, REGSAM samDesired,
                        void* sa, PHKEY phkResult, DWORD* lpdwDisposition)
{
    const std::u16string w = Widen(lpSubKey);
    return RegCreateKeyExW(hKey, w.c_str(), Reserved, nullptr, dwOptions, samDesired, sa, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == nullptr) return ERROR_INVALID_HANDLE;
    if (IsRoot(hKey)) return ERROR_SUCCESS;
    std::lock_guard lock(Reg().mutex);
    // Dropping the handle may destroy a deleted node and its subtree, so it happens under the
    // lock. A handle to a deleted key can still be closed, since nothing is resolved here.
    delete hKey;
    return ERROR_SUCCESS;
}

namespace {

LSTATUS QueryValue(HKEY hKey, const std::u16string& name, bool narrow, DWORD* lpType, BYTE* lpData, DWORD* lpcbData)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* n = Resolve(r, hKey, &status);
    if (n == nullptr) return status;
    const Value* v = n->FindValue(name);
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    std::vector<BYTE> data = v->data;
    // The conversion comes before the size check, so sizes refer to the form the caller gets:
    // "abc" needs 8 bytes wide and 4 narrow.
    if (narrow && (v->type == REG_SZ || v->type == REG_EXPAND_SZ)) {
        const std::string a = plat::Utf16ToAnsi(TextOfValue(*v));
        data.assign(a.begin(), a.end());
        data.push_back(0);
    }
    if (lpType != nullptr) *lpType = v->type;
    if (lpcbData == nullptr) return lpData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD need = static_cast<DWORD>(data.size());
    if (lpData == nullptr) {
        *lpcbData = need;
        return ERROR_SUCCESS;
    }
    // A short buffer is left untouched and the needed size in bytes is returned, so the caller can
    // allocate and call again.
    if (*lpcbData < need) {
        *lpcbData = need;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, data.data(), need);
    *lpcbData = need;
    return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY hKey, const std::u16string& name, DWORD type, std::vector<BYTE> data)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* n = Resolve(r, hKey, &status);
    if (n == nullptr) return status;
    if (Value* v = n->FindValue(name)) {
        v->type = type;
        v->data = std::move(data);
    } else {
        n->values.push_back(Value{name, type, std::move(data)});
    }
    Persist(r);
    return ERROR_SUCCESS;
}

LSTATUS DeleteKey(HKEY hKey, const char16_t* lpSubKey, bool tree)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* base = Resolve(r, hKey, &status);
    if (base == nullptr) return status;
    const auto parts = SplitPath(lpSubKey);
    Node* n = Walk(base, parts);
    if (n == nullptr) return ERROR_FILE_NOT_FOUND;
    if (tree && parts.empty()) {
        // The tree form with no subkey empties the key itself.
        for (auto& c : n->children) MarkDeleted(c.get());
        n->children.clear();
        n->values.clear();
        Persist(r);
        return ERROR_SUCCESS;
    }
    // Roots cannot be removed, and the plain form refuses a key that still has subkeys.
    if (n->parent == nullptr || parts.empty()) return ERROR_ACCESS_DENIED;
    if (!tree && !n->children.empty()) return ERROR_ACCESS_DENIED;
    MarkDeleted(n);
    auto& siblings = n->parent->children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [n](const auto& c) { return c.get() == n; }),
                   siblings.end());
    Persist(r);
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData)
{
    return QueryValue(hKey, lpValueName == nullptr ? u"" : lpValueName, false, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData, DWORD* lpcbData)
{
    return QueryValue(hKey, Widen(lpValueName), true, lpType, lpData, lpcbData);
}

namespace {

// The default value of a subkey, in UTF-16 or in 8-bit form; a key without one reads as "".
LSTATUS QueryDefault(HKEY hKey, const std::u16string* subKey, bool narrow, BYTE* data, LONG* cbData)
{
    HKEY sub = nullptr;
    LSTATUS status = RegOpenKeyExW(hKey, subKey == nullptr ? nullptr : subKey->c_str(), 0, KEY_READ, &sub);
    if (status != ERROR_SUCCESS) return status;
    DWORD cb = cbData == nullptr ? 0 : static_cast<DWORD>(*cbData);
    DWORD type = REG_NONE;
    status = QueryValue(sub, u"", narrow, &type, data, cbData == nullptr ? nullptr : &cb);
    RegCloseKey(sub);
    // The key was opened above, so this status means a missing default value. It is answered as
    // empty text: one terminator, 1 byte narrow or 2 wide, and a buffer smaller than that gets
    // ERROR_MORE_DATA.
    if (status == ERROR_FILE_NOT_FOUND) {
        const DWORD terminator = narrow ? 1 : 2;
        cb = terminator;
        status = data != nullptr && cbData != nullptr && static_cast<DWORD>(*cbData) < terminator ? ERROR_MORE_DATA
                                                                                                 : ERROR_SUCCESS;
        if (status == ERROR_SUCCESS && data != nullptr) std::memset(data, 0, terminator);
    }
    if (cbData != nullptr) *cbData = static_cast<LONG>(cb);
    return status;
}

} // namespace

LSTATUS RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData, LONG* lpcbData)
{
    const std::u16string sub = lpSubKey == nullptr ? u"" : lpSubKey;
    return QueryDefault(hKey, &sub, false, reinterpret_cast<BYTE*>(lpData), lpcbData);
}

LSTATUS RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, LONG* lpcbData)
{
    const std::u16string sub = Widen(lpSubKey);
    return QueryDefault(hKey, &sub, true, reinterpret_cast<BYTE*>(lpData), lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + cbData);
    // Wide text of 4 bytes without a terminator becomes 6 bytes; 5 bytes lose the odd one and then
    // also become 6.
    if ((dwType == REG_SZ || dwType == REG_EXPAND_SZ) && (data.size() % 2 != 0 || data.size() < 2 ||
                                                          data[data.size() - 1] != 0 || data[data.size() - 2] != 0)) {
        // Keep text values terminated whatever the caller counted.
        if (data.size() % 2 != 0) data.pop_back();
        data.push_back(0);
        data.push_back(0);
    }
    return SetValue(hKey, lpValueName == nullptr ? u"" : lpValueName, dwType, std::move(data));
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
    // Text is converted, with its trailing nulls replaced by one, so both the wide and the narrow
    // readers can use it. Other types are stored byte for byte.
    if (dwType == REG_SZ || dwType == REG_EXPAND_SZ) {
        std::string a(reinterpret_cast<const char*>(lpData), cbData);
        while (!a.empty() && a.back() == 0) a.pop_back();
        const Value v = MakeText(u"", dwType, plat::AnsiToUtf16(a));
        return SetValue(hKey, Widen(lpValueName), dwType, v.data);
    }
    return SetValue(hKey, Widen(lpValueName), dwType, std::vector<BYTE>(lpData, lpData + cbData));
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* n = Resolve(r, hKey, &status);
    if (n == nullptr) return status;
    const std::u16string name = lpValueName == nullptr ? u"" : lpValueName;
    const auto before = n->values.size();
    n->values.erase(std::remove_if(n->values.begin(), n->values.end(),
                                   [&](const Value& v) { return plat::EqualsIgnoreCaseW(v.name, name); }),
                    n->values.end());
    if (before == n->values.size()) return ERROR_FILE_NOT_FOUND;
    Persist(r);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (lpSubKey == nullptr) return ERROR_INVALID_PARAMETER;
    const std::u16string w = Widen(lpSubKey);
    return DeleteKey(hKey, w.c_str(), false);
}

// A null or empty subkey empties the key behind hKey and keeps it; otherwise the named key goes as
// well.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

// Indexes follow the child list and close up after a deletion, so a caller that deletes while
// counting upwards skips keys.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD*, LPWSTR, DWORD*, void*)
{
    if (lpName == nullptr || lpcchName == nullptr) return ERROR_INVALID_PARAMETER;
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* n = Resolve(r, hKey, &status);
    if (n == nullptr) return status;
    if (dwIndex >= n->children.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& name = n->children[dwIndex]->name;
    // The count is in characters and needs room for the terminator on the way in but leaves it out
    // on return: CLSID needs 6 and reports 5.
    if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), (name.size() + 1) * 2);
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

namespace plat {

// An empty path stops the saving and keeps the current contents; false means the file could not be
// parsed.
bool SetRegistryFile(const std::string& path)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    r.file = path;
    return path.empty() || LoadFileLocked(r, path);
}

bool SaveRegistry(const std::string& path)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    return SaveLocked(r, path);
}

// The roots themselves stay unmarked, so handles on them go on working, while handles on keys
// below them answer ERROR_KEY_DELETED.
void ClearRegistry()
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    for (auto& root : r.roots) {
        for (auto& c : root->children) MarkDeleted(c.get());
        root->children.clear();
        root->values.clear();
    }
    Persist(r);
}

// A missing key, a missing value and a value that is not text all give false and leave out
// untouched.
bool ReadRegistryText(HKEY root, const std::u16string& keyPath, const std::u16string& valueName, std::u16string* out)
{
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    LSTATUS status = ERROR_SUCCESS;
    Node* base = Resolve(r, root, &status);
    if (base == nullptr) return false;
    Node* n = Walk(base, SplitPath(keyPath.c_str()));
    if (n == nullptr) return false;
    const Value* v = n->FindValue(valueName);
    if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return false;
    *out = TextOfValue(*v);
    return true;
}

} // namespace plat
