// v2_add_record, v2_records, v2_pending_uploads, v2_mark_uploaded, v2_upload_stats, v2_unit_check.
#pragma once

namespace vantorel {
class Dispatcher;
}

namespace vantorel::store {
void register_record_commands(Dispatcher& dispatcher);
}
