// The highest catalog serial accepted, kept per catalog address beside the installed updates.
#pragma once

#include <cstdint>
#include <string>

// The value earlier updaters kept: one serial for the key, whatever address they used.
extern const char* const CATALOG_SERIAL_VALUE;   // "CatalogSerial"
// One line per address, "SERIAL<tab>ADDRESS": the address without its user information (no
// password is kept), its "%", tab and line ends as "%XX". Lines that earlier updaters wrote
// under the whole address still count, and go at the next write.
extern const char* const CATALOG_SERIALS_VALUE;   // "CatalogSerials"

// The highest serial accepted for the address: its own line, else the earlier single value
// (it applies to every address until that address has a line of its own); 0 with neither.
uint32_t SeenCatalogSerial(const std::string& registryKey, const std::string& catalogUrl);

// Records serial as the address's own unless it already has one as high (of either form). The earlier single
// value is left as it is. False when nothing could be written; a list that is there but cannot
// be read is never replaced.
bool KeepCatalogSerial(const std::string& registryKey, const std::string& catalogUrl, uint32_t serial);

// Carries the serials a 64-bit build kept in the 64-bit registry view over, the higher of the
// two for each address (and for the earlier single value), and removes them there. Only under
// the key's updater lock; a failure is logged and the older values wait for the next.
void CarryOverCatalogSerials(const std::string& registryKey);
