// The items of a ';'-joined list of the server's JSON replies: each item is
// %xx-coded by the server (';' and '%' inside a name), decoded here.
var ZemListItems = function (text) {
  'use strict';
  if (!text) return [];
  return text.split(';').map(function (item) {
    try { return decodeURIComponent(item); } catch (e) { return item; }
  });
};
