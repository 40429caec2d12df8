/*
 * Builds the JavaScript that fills, sends, reads and inspects a page. Each script is one
 * expression whose value is a string, so the caller gets the answer directly from the evaluation.
 * Fixed scripts are built once and shared by reference. Text supplied by a caller goes in as a
 * JSON string literal, which keeps its quotes and line breaks from ending the script's string. The
 * fill and send scripts have to pick the same element, as no handle passes between them.
 */
#include "page_scripts.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace vantorel::collector {

std::string fill_script(const std::string& question) {
  // Invalid UTF-8 is replaced instead of making dump throw. The literal brings its own quotes, so
  // the script text adds none around it.
  std::string literal = Json(question).dump(-1, ' ', false, Json::error_handler_t::replace);
  return "(function(){var q=" + literal +
         ";"
         "var ta=document.querySelector('textarea');"
         "if(ta){var setter=Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype,'value').set;"
         "setter.call(ta,q);ta.dispatchEvent(new Event('input',{bubbles:true}));return 'textarea';}"
         "var ce=document.querySelector('div[contenteditable=true]');"
         "if(ce){ce.focus();ce.innerText=q;ce.dispatchEvent(new Event('input',{bubbles:true}));return 'ce';}"
         "return 'NOT_FOUND';})()";
}

const std::string& send_script() {
  // The text area is tried before the editable div, as in fill_script; another order could press
  // Enter in an element that was not filled.
  static const std::string s =
      "(function(){var el=document.querySelector('textarea')||document.querySelector('div[contenteditable=true]');"
      "if(!el)return 'NO_EL';"
      "['keydown','keypress','keyup'].forEach(function(t){"
      "el.dispatchEvent(new KeyboardEvent(t,{key:'Enter',code:'Enter',keyCode:13,which:13,bubbles:true}));});"
      "return 'enter';})()";
  return s;
}

const std::string& answer_text_script() {
  // "a \n\n b" becomes two lines, while "a   b" becomes "a b".
  static const std::string s =
      "document.body ? document.body.innerText.replace(/\\s+/g,function(m){return m.indexOf('\\n')>=0?'\\n':' ';}) "
      ": ''";
  return s;
}

std::string citation_script(const std::string& doubao_domain) {
  std::string domain = Json(doubao_domain).dump(-1, ' ', false, Json::error_handler_t::replace);
  // Only the first matching container in the page is searched. The page's host and the skip
  // entries are matched anywhere in the address, path and query included. Repeated links are
  // dropped before the cut to 30, so they use up no places.
  return "(function(){var skip=[" + domain +
         ",'byteimg','bdstatic','gstatic','google-analytics','doubleclick','/static/','.js','.css','.png','.jpg',"
         "'.woff','.ico'];"
         "var scope=document.querySelector('[class*=message],[class*=answer],[class*=markdown]')||document.body;"
         "var out=[];if(!scope)return JSON.stringify(out);var host=location.hostname;"
         "var links=scope.querySelectorAll('a[href]');"
         "for(var i=0;i<links.length;i++){var h=links[i].href||'';"
         "if(h.indexOf('http:')!==0&&h.indexOf('https:')!==0)continue;"
         "if(h.indexOf(host)>=0)continue;"
         "var bad=false;for(var k=0;k<skip.length;k++){if(h.indexOf(skip[k])>=0){bad=true;break;}}"
         "if(bad||out.indexOf(h)>=0)continue;out.push(h);}"
         "return JSON.stringify(out.slice(0,30));})()";
}

const std::string& probe_inputs_script() {
  // The cut to 8 comes before visibility is looked at, so hidden inputs take places too and are
  // told apart by vis.
  static const std::string s =
      "JSON.stringify(Array.from(document.querySelectorAll('textarea,div[contenteditable=true],input[type=text]'))"
      ".slice(0,8).map(function(e){return {tag:e.tagName,cls:String(e.className||'').slice(0,80),"
      "ph:String(e.placeholder||e.getAttribute('placeholder')||'').slice(0,40),vis:!!e.offsetParent};}))";
  return s;
}

const std::string& probe_buttons_script() {
  // Unlike the inputs, hidden buttons are filtered out before the cut, so the 12 places go to
  // visible ones.
  static const std::string s =
      "JSON.stringify(Array.from(document.querySelectorAll('button,[role=button]')).map(function(e){"
      "return {txt:String(e.innerText||'').trim().slice(0,16),cls:String(e.className||'').slice(0,70),"
      "vis:!!e.offsetParent};}).filter(function(b){return b.vis;}).slice(0,12))";
  return s;
}

const std::string& probe_login_hint_script() {
  static const std::string s =
      "(function(){var t=document.body?document.body.innerText:'';"
      "return JSON.stringify({login:/登录|注册|扫码/.test(t),verify:/验证码|安全验证/.test(t)});})()";
  return s;
}

const std::string& description_script() {
  static const std::string s =
      "(function(){var m=document.querySelector('meta[name=description]');return m?m.content:'';})()";
  return s;
}

const std::string& canonical_script() {
  static const std::string s =
      "JSON.stringify(Array.from(document.querySelectorAll('link[rel=canonical]')).map(function(x){return x.href;}))";
  return s;
}

}  // namespace vantorel::collector
