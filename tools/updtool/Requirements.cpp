// What catalog and lint share about a set of packages: finding them, ordering them by requirements.
#include "tools/updtool/UpdTool.h"

#include "platform/FileSystem.h"

#include <cctype>
#include <functional>
#include <queue>
#include <set>

namespace {

// The name needs something before the suffix: ".upd" alone has four characters and is refused,
// while "a.UPD" has five and passes because the tail is lowercased first. The cast to unsigned
// char keeps tolower defined for bytes above 127.
bool EndsWithUpd(const std::string& name) {
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".upd";
}

// Both prefixes grow in step through the recursion, so folder must already end in a separator:
// names are appended to it directly.
void FindBelow(const std::string& folder, const std::string& relative, std::vector<FoundPackage>& found) {
    std::map<std::string, bool> names;   // sorted, so one folder always gives one catalog
    for (const FileMatch& match : FindFiles(folder + "*")) {
        // Following "." or ".." would make the recursion re-enter this folder or climb out of it.
        if (match.name != "." && match.name != "..") names[match.name] = match.isDirectory;
    }
    for (const auto& name : names) {
        if (name.second)
            FindBelow(folder + name.first + "/", relative + name.first + "/", found);
        else if (EndsWithUpd(name.first))
            found.push_back({relative + name.first, folder + name.first});
    }
}

}   // namespace

void FindPackages(const std::string& folder, std::vector<FoundPackage>& found) { FindBelow(folder, "", found); }

// Repeatedly releases the lowest id with no unmet requirement, then sorts the leftovers. With 1
// requiring 2, 3 requiring itself and 4 requiring 3, order gets 2, 1, onCycle gets 3 and blocked
// gets 4. Results are appended; the vectors are not cleared.
void OrderByRequirements(const std::map<int32_t, std::vector<int32_t>>& requires, std::vector<int32_t>& order,
                         std::vector<int32_t>& onCycle, std::vector<int32_t>& blocked) {
    std::map<int32_t, int> waiting;
    std::map<int32_t, std::vector<int32_t>> requiredBy;
    for (const auto& entry : requires) {
        // A requirement listed twice counts once, and ids outside the map are dropped, since
        // nothing would ever bring their count down.
        std::set<int32_t> distinct;
        for (int32_t required : entry.second)
            if (requires.count(required)) distinct.insert(required);
        waiting[entry.first] = static_cast<int>(distinct.size());
        for (int32_t required : distinct) requiredBy[required].push_back(entry.first);
    }
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> ready;
    for (const auto& entry : waiting)
        if (entry.second == 0) ready.push(entry.first);
    while (!ready.empty()) {
        int32_t id = ready.top();
        ready.pop();
        order.push_back(id);
        for (int32_t dependent : requiredBy[id])
            if (--waiting[dependent] == 0) ready.push(dependent);
    }
    // What is left waits on a cycle; it lies on one when it can reach itself (walked without recursion).
    for (const auto& entry : waiting) {
        // A count of zero means the id is already in order.
        if (entry.second == 0) continue;
        std::set<int32_t> seen;
        std::vector<int32_t> stack(entry.second > 0 ? requires.at(entry.first) : std::vector<int32_t>());
        bool cycle = false;
        while (!stack.empty() && !cycle) {
            int32_t id = stack.back();
            stack.pop_back();
            if (id == entry.first) cycle = true;
            // The seen set ends walks that enter a cycle not containing the starting id, as 4 does
            // at 3 above.
            if (!requires.count(id) || waiting[id] == 0 || !seen.insert(id).second) continue;
            for (int32_t next : requires.at(id)) stack.push_back(next);
        }
        (cycle ? onCycle : blocked).push_back(entry.first);
    }
}
