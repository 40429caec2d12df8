# Sourced by the fuzz scripts: every target and the dictionary it uses ("-" for none).
FUZZ_TARGETS=(
  "fuzz_dispatch_args json.dict"
  "fuzz_record_line json.dict"
  "fuzz_projects_json json.dict"
  "fuzz_fact_line json.dict"
  "fuzz_notify_prefs json.dict"
  "fuzz_app_config json.dict"
  "fuzz_app_prefs json.dict"
  "fuzz_http_reply http.dict"
  "fuzz_ws_frames ws.dict"
  "fuzz_base64 -"
  "fuzz_browser_json json.dict"
  "fuzz_page_scheme path.dict"
  "fuzz_utf8_lossy -"
)
