// v2_import_text, v2_facts.
#pragma once

namespace vantorel {
// Declared only; the function below takes it by reference.
class Dispatcher;
}

namespace vantorel::store {
void register_fact_commands(Dispatcher& dispatcher);
}
