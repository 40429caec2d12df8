// Cutting outside text for the cards, the records and the detail overlay. Lengths count
// characters (code points): a cut never leaves half of a surrogate pair behind.
(function () {
  'use strict';

  // The first n characters of a text.
  var head = LXR.dom.cutChars;

  // The first n characters, followed by "…" when the text is longer.
  function clip(value, n) {
    var text = LXR.dom.asText(value);
    var cut = head(text, n);
    return cut.length < text.length ? cut + '…' : cut;
  }

  // The file name of a path: the text after the last "/" or backslash.
  function fileName(path) {
    var text = LXR.dom.asText(path);
    return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  }

  // A link as the detail overlay lists it: without its scheme (up to and including the first
  // "//"), at most 62 characters.
  function linkLabel(url) {
    var text = LXR.dom.asText(url);
    var at = text.indexOf('//');
    return head(at < 0 ? text : text.slice(at + 2), 62);
  }

  LXR.ask.text = { head: head, clip: clip, fileName: fileName, linkLabel: linkLabel };
})();
