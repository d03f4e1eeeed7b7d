// Who a catalog entry is offered to: the player's rollout slot and release channel.
#pragma once

#include "model/TUDRecord.h"

#include <string>

// The player's slot, 0 to 99: the store's "RolloutSlot" value, or one drawn now and kept there,
// so that a player's answer stays from run to run and only grows with the share. A slot that
// cannot be kept still serves this run.
int RolloutSlot(const std::string& registryKey);
// A slot drawn evenly from 0 to 99, as a fresh store gets it.
int DrawRolloutSlot();
// What RolloutSlot would give without drawing one: -1 when the store holds none.
int KeptRolloutSlot(const std::string& registryKey);
// The settings' "Channel" value; empty when there is none.
std::string PlayerChannel(const std::string& registryKey);
// Whether the entry's rollout: and channel: offer it to the player (slot -1: none drawn yet, for
// an entry without rollout:).
bool OfferedTo(const TUDRecord& record, int slot, const std::string& channel);
