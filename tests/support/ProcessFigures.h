// What a process holds, counted from the outside of its code: open handles,
// threads, private committed memory, heap in use and the TCP and UDP
// endpoints it owns. Shared by the soak benchmark (its own process) and
// lvp-drive (the program it launched).
//
//   ProcessFigures          the counts at one moment
//   MeasureProcess          takes them for a process handle and its id
//   FormatFigures           "handles H threads T private_kb P heap_kb B tcp N udp M"
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace lvptest {

struct ProcessFigures {
    long handles = -1;
    long threads = -1;
    long long privateBytes = -1;  // committed private pages
    long long heapBytes = -1;     // blocks in use on every heap; only for the calling process
    long tcp = -1;  // endpoints of any state owned by the process (TIME_WAIT has no owner)
    long udp = -1;
};

namespace detail {

inline long CountThreads(DWORD processId) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    long count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == processId) ++count;
    ::CloseHandle(snapshot);
    return count;
}

// Wine 8 answers 0 to GetProcessHandleCount; its system handle list is right.
// The layout of SystemHandleInformation (class 16), which winternl.h lacks.
struct SystemHandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry entries[1];
};

inline long CountHandlesInSystemList(DWORD processId) {
    using QueryFunction = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 5; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == static_cast<LONG>(0xC0000004)) {  // STATUS_INFO_LENGTH_MISMATCH
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 65536));
            continue;
        }
        if (status < 0) return -1;
        const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
        long count = 0;
        for (ULONG i = 0; i < list->count; ++i)
            if (list->entries[i].ownerPid == processId) ++count;
        return count;
    }
    return -1;
}

inline long long CommittedPrivateBytes(HANDLE process) {
    long long total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* address = nullptr;
         ::VirtualQueryEx(process, address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
        if (region.RegionSize == 0) break;
    }
    return total;
}

inline long long HeapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = ::GetProcessHeaps(count, heaps.data());
    }
    long long total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

// Both tables are read twice at most: the first call says how big they are.
template <typename Table, typename Read>
long CountOwned(DWORD processId, Read read) {
    std::vector<unsigned char> buffer(16384);
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD status = read(buffer.data(), &size);
        if (status == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size + 4096);
            continue;
        }
        if (status != NO_ERROR) return -1;
        const auto* table = reinterpret_cast<const Table*>(buffer.data());
        long count = 0;
        for (DWORD i = 0; i < table->dwNumEntries; ++i)
            if (table->table[i].dwOwningPid == processId) ++count;
        return count;
    }
    return -1;
}

}  // namespace detail

inline ProcessFigures MeasureProcess(HANDLE process, DWORD processId) {
    ProcessFigures figures;
    DWORD handles = 0;
    if (::GetProcessHandleCount(process, &handles) && handles > 0) figures.handles = static_cast<long>(handles);
    else figures.handles = detail::CountHandlesInSystemList(processId);
    figures.threads = detail::CountThreads(processId);
    // PrivateUsage where the system fills it in (Windows; Wine 8 leaves it 0),
    // else the committed private pages themselves.
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
        memory.PrivateUsage > 0)
        figures.privateBytes = static_cast<long long>(memory.PrivateUsage);
    else
        figures.privateBytes = detail::CommittedPrivateBytes(process);
    if (processId == ::GetCurrentProcessId()) figures.heapBytes = detail::HeapBytesInUse();
    figures.tcp = detail::CountOwned<MIB_TCPTABLE_OWNER_PID>(processId, [](void* data, DWORD* size) {
        return ::GetExtendedTcpTable(data, size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    figures.udp = detail::CountOwned<MIB_UDPTABLE_OWNER_PID>(processId, [](void* data, DWORD* size) {
        return ::GetExtendedUdpTable(data, size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    });
    return figures;
}

inline std::string FormatFigures(const ProcessFigures& figures) {
    const auto kb = [](long long bytes) { return bytes < 0 ? -1 : bytes / 1024; };
    char text[192];
    std::snprintf(text, sizeof text, "handles %ld threads %ld private_kb %lld heap_kb %lld tcp %ld udp %ld",
                  figures.handles, figures.threads, kb(figures.privateBytes), kb(figures.heapBytes), figures.tcp,
                  figures.udp);
    return text;
}

}  // namespace lvptest
