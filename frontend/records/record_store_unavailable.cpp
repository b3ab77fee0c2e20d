// The record store of a build made without SQLite: every use is refused with the reason.
#include "station_record.h"

namespace records {

const bool kRecordStoreBuilt = false;

namespace {

const char* const kWhy = "this build keeps no station record: it was made without SQLite";

}  // namespace

std::string AppendRecord(const std::string& path, const Record&) {
    return "cannot write the station record " + path + ": " + kWhy;
}

std::string MarkTaken(const std::string& path, const std::vector<std::string>&) {
    return "cannot mark records taken in the station record " + path + ": " + kWhy;
}

std::string ReadRecords(const std::string& path, const Filter&, std::vector<Record>* out) {
    out->clear();
    return "cannot read the station record " + path + ": " + kWhy;
}

}  // namespace records
