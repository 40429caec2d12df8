// Marks the end of the page's boot (projects shown) in the window title for the shell benchmark.
(function poll() {
  if (document.documentElement && document.documentElement.dataset.boot === "done") document.title = "BOOTDONE|";
  else setTimeout(poll, 5);
})();
