// The rollout slot and the channel: which catalog entries a player is offered.
#include "engine/Rollout.h"

#include "MoxDepot/RegistryKey.h"
#include "crypto/Sodium.h"
#include "platform/EventLog.h"
#include "platform/UpdaterLock.h"

#include <cctype>

namespace {

const char* const SLOT_VALUE = "RolloutSlot";
const char* const CHANNEL_VALUE = "Channel";
constexpr int kSlots = 100;

// One or two digits are the whole accepted form, which bounds the result to 0 to 99: "7" and "07"
// give 7, while "", "100" and "-1" give -1, and RolloutSlot then draws anew.
int SlotOf(const std::string& text) {
    if (text.empty() || text.size() > 2) return -1;
    int slot = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        slot = slot * 10 + (c - '0');
    }
    return slot;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}   // namespace

// The bound is exclusive, so the draw ends at 99. Without libsodium the slot is 0, which every
// share above 0 includes.
int DrawRolloutSlot() { return SodiumReady() ? static_cast<int>(randombytes_uniform(kSlots)) : 0; }

int KeptRolloutSlot(const std::string& registryKey) {
    std::string text;
    if (StoreKey(registryKey).ReadString(SLOT_VALUE, text) != RegistryRead::Read) return -1;
    return SlotOf(text);
}

int RolloutSlot(const std::string& registryKey) {
    int slot = KeptRolloutSlot(registryKey);
    if (slot >= 0) return slot;
    // Drawn under the lock and read again there: two updaters starting together keep one slot.
    UpdaterLock lock;
    const bool held = lock.TryAcquire(registryKey);
    if (held && (slot = KeptRolloutSlot(registryKey)) >= 0) return slot;
    slot = DrawRolloutSlot();
    RegistryKey key = StoreKey(registryKey);
    // Without the lock nothing is written, since the holder may be storing its own slot; the
    // refusal only feeds the log line below.
    SysResult kept = held ? key.SetString(SLOT_VALUE, std::to_string(slot))
                          : SysResult::Refused(SYS_IN_USE, "keep the rollout slot", key.Path(),
                                               "another updater holds the lock");
    if (!kept) LogEvent("rollout slot " + std::to_string(slot) + " serves this run only: " + kept.Text());
    return slot;
}

std::string PlayerChannel(const std::string& registryKey) {
    std::string channel;
    if (StoreKey(registryKey).ReadSetting(CHANNEL_VALUE, channel) != RegistryRead::Read) channel.clear();
    return channel;
}

bool OfferedTo(const TUDRecord& record, int slot, const std::string& channel) {
    // An entry without a channel passes for every player; one with a channel never matches a
    // player who has none.
    if (!record.channel.empty() && !SameNoCase(record.channel, channel)) return false;
    if (record.rollout == -1) return true;
    // A share of 25 takes slots 0 to 24, and raising it to 50 keeps those players; 0 offers the
    // entry to nobody, 100 to every drawn slot.
    return record.rollout >= 0 && slot >= 0 && slot < record.rollout;
}
