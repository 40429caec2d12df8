// Run in the login window by the login watcher every two seconds. Once the console's login page
// keeps a session in its local storage, it hands the access token and the e-mail address to the
// program's login-sync listener as an image request, at most once per page load, and then asks
// the window to close. It does nothing on any origin but the login page's own; every error ends
// it silently. Called as (port, syncKey, loginOrigin).
(function (port, key, origin) {
  try {
    if (window.location.origin !== origin) return;
    var name = null;
    for (var i = 0; i < window.localStorage.length; i++) {
      var candidate = window.localStorage.key(i);
      if (candidate !== null && candidate.indexOf("auth-token") !== -1) {
        name = candidate;
        break;
      }
    }
    if (name === null) return;
    var raw = window.localStorage.getItem(name);
    if (!raw) return;
    var data = JSON.parse(raw);
    var token = data.access_token || (data.currentSession && data.currentSession.access_token);
    if (!token) return;
    var email = (data.user && data.user.email) || "";
    if (window.__SENT__) return;
    window.__SENT__ = 1;
    var image = new Image();
    image.onload = image.onerror = function () {
      try {
        window.close();
      } catch (e) {}
    };
    image.src = "http://127.0.0.1:" + port + "/login?k=" + encodeURIComponent(key) + "&t=" +
      encodeURIComponent(token) + "&e=" + encodeURIComponent(email);
  } catch (e) {}
})
