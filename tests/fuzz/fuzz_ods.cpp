// An ods: content.xml's first table, repeated rows and columns, texts, annotations, as the fact import reads the file's bytes. Inputs are whole archives or parts packed
// into one (fuzz_support_zip.h).
#include "fuzz_support_zip.h"
#include "fuzz_workbook_check.h"

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_sheet(store::read_ods_sheet(fuzz::workbook_of(data, size)));
  return 0;
}
