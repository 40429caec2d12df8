// Importing files into facts: from the chooser of the drop zone or by dropping them on it. Text
// files are read in the page and handed to v2_import_text; spreadsheets and documents are refused
// by name, before reading.
var LXR = window.LXR || (window.LXR = {});
(function () {
  'use strict';
  var $ = LXR.dom.$;
  var MAX_CHARS = 2000000;
  var MIN_CHARS = 10;
  var REFUSED = /\.(xlsx|xls|docx|doc|pdf)$/;

  function readText(file) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(typeof reader.result === 'string' ? reader.result : ''); };
      reader.onerror = function () { reject(reader.error || new Error('读取失败')); };
      reader.readAsText(file);
    });
  }

  // The first `max` characters, never ending inside a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    var end = max;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return text.slice(0, end);
  }

  function importOne(file) {
    var name = LXR.dom.asText(file.name);
    if (REFUSED.test(name.toLowerCase())) {
      LXR.showMsg('【' + name + '】是表格/文档格式，先转成 CSV 或纯文本再导入。\n\nExcel：另存为 CSV\nWord/PDF：导出为纯文本');
      return Promise.resolve();
    }
    return readText(file).then(function (text) {
      if (!text || text.length < MIN_CHARS) {
        LXR.showMsg('【' + name + '】内容为空');
        return;
      }
      return LXR.bridge.call('v2_import_text', { name: name, content: cut(text, MAX_CHARS) }).then(function (r) {
        r = r || {};
        LXR.showMsg('【' + name + '】已导入\n抽出 ' + (r.count || 0) + ' 条：价格 ' + (r.price || 0) + ' · 规格 ' + (r.spec || 0) +
                    ' · 资质 ' + (r.evidence || 0) + ' · 时效 ' + (r.updated || 0));
        return LXR.facts.loadFacts();
      });
    }).catch(function (e) { LXR.showFail('【' + name + '】导入失败：', e); });
  }

  function importFiles(files) {
    var list = Array.prototype.slice.call(files || []);
    if (!list.length) return Promise.resolve();
    if (!AUTH.logged_in) {
      return LXR.askConfirm('导入资料前建议先登录，数据才能归到你的项目。\n\n现在去登录？').then(function (ok) {
        if (ok) LXR.account.openLoginWindow();
      });
    }
    return list.reduce(function (chain, file) {
      return chain.then(function () { return importOne(file); });
    }, Promise.resolve());
  }

  function bindDropZone() {
    var zone = $('factDrop'), input = $('factFile');
    if (!zone || !input) return;
    zone.addEventListener('click', function (ev) { if (ev.target !== input) input.click(); });
    input.addEventListener('change', function () {
      var files = Array.prototype.slice.call(input.files || []);
      input.value = '';
      // Out of the change event: a question asked while importing must not hold the chooser's event.
      setTimeout(function () { importFiles(files); }, 0);
    });
    zone.addEventListener('dragover', function (ev) {
      ev.preventDefault();
      zone.classList.add('over');
    });
    zone.addEventListener('dragleave', function () { zone.classList.remove('over'); });
    zone.addEventListener('drop', function (ev) {
      ev.preventDefault();
      zone.classList.remove('over');
      importFiles(ev.dataTransfer ? ev.dataTransfer.files : []);
    });
  }

  LXR.facts = LXR.facts || {};
  LXR.facts.importFiles = importFiles;
  LXR.setup(bindDropZone);
})();
