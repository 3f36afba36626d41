#include "FormatModules.h"

#include "LibraryText.h"
#include "Reasons.h"

#include <map>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace FormatModules {

namespace {

#define QUILLET_STRING(name) #name
#define QUILLET_NAME_OF(name) QUILLET_STRING(name)

struct Loaded
{
    const void* table = nullptr;
    std::string reason;
};

void Here() {}

// The folders the dynamic linker would search for a library this object asks for by name: its
// RUNPATH ($ORIGIN expanded, so the modules are found beside the program or the Python module
// wherever both are installed), then the system's. Searched here rather than left to dlopen,
// because the sanitizers' dlopen asks as itself and loses the program's RUNPATH.
std::vector<std::string> SearchFolders()
{
    Dl_info info;
    link_map* self = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&Here), &info, reinterpret_cast<void**>(&self),
                 RTLD_DL_LINKMAP) ||
        !self)
        return {};
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0)
        return {};
    std::vector<unsigned char> buffer(size.dls_size);
    auto* paths = reinterpret_cast<Dl_serinfo*>(buffer.data());
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, paths) != 0 || dlinfo(self, RTLD_DI_SERINFO, paths) != 0)
        return {};
    std::vector<std::string> folders;
    // Never a relative folder: an empty entry (as in LD_LIBRARY_PATH="a::b") is the current one.
    for (unsigned i = 0; i < paths->dls_cnt; ++i)
        if (paths->dls_serpath[i].dls_name[0] == '/')
            folders.emplace_back(paths->dls_serpath[i].dls_name);
    return folders;
}

Loaded Open(const char* file, const char* format)
{
    Loaded loaded;
    loaded.reason = Reasons::English(Reason::FormatSupportMissing, format, file);
    void* module = nullptr;
    for (const std::string& folder : SearchFolders()) {
        const std::string path = folder + "/" + file;
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            NoteLibraryText("module", dlerror());
        break;
    }
    if (!module)
        return loaded;
    using Entry = const void* (*)();
    const auto entry =
        reinterpret_cast<Entry>(dlsym(module, QUILLET_NAME_OF(QUILLET_MODULE_ENTRY)));
    const void* table = entry ? entry() : nullptr;
    // Every table starts with the interface it was built for.
    if (!table || *static_cast<const int*>(table) != kInterface) {
        NoteLibraryText("module", std::string(file) + " is of another build");
        return loaded; // left loaded: closing a library is never quite safe
    }
    loaded.table = table;
    loaded.reason.clear();
    return loaded;
}

std::mutex g_lock;
std::map<std::string, Loaded, std::less<>> g_modules;

} // namespace

const void* Load(const char* file, const char* format, std::string& reason)
{
    const std::lock_guard guard(g_lock);
    auto it = g_modules.find(file);
    if (it == g_modules.end())
        it = g_modules.emplace(file, Open(file, format)).first;
    if (!it->second.table)
        reason = it->second.reason;
    return it->second.table;
}

const void* Loaded(const char* file)
{
    const std::lock_guard guard(g_lock);
    const auto it = g_modules.find(file);
    return it == g_modules.end() ? nullptr : it->second.table;
}

} // namespace FormatModules

bool WebpHeaderSize(const std::uint8_t* data, std::size_t size, int* width, int* height)
{
    std::string reason;
    const auto* module =
        FormatModules::Load<FormatModules::Webp>(FormatModules::kWebp, "WebP", reason);
    return module && module->size(data, size, width, height);
}
