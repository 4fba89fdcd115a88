// Live picture of one channel, chosen by the page address's "#name": its
// JSON text gives the picture's size, its address (new for every frame)
// and how long to wait before asking again. Texts from the server reach
// the page only as text.
(function () {
  'use strict';
  var CHANNELS = {
    screenrec: { json: '/screenrec.json', title: '画面収録モニター', status: true },
    camera: { json: '/camera.json', title: 'カメラ', status: true },
    magnifier: { json: '/magnifier.json', title: '拡大鏡', status: false },
    clipviewer: { json: '/clipviewer.json', title: 'クリップビューア', status: false }
  };
  var channel = CHANNELS[window.location.hash.slice(1)] || CHANNELS.screenrec;
  var jsonPath = channel.json;
  var picture = document.getElementById('picture');
  document.title = 'Screnvo ' + channel.title;
  document.getElementById('title').textContent = channel.title;
  picture.alt = channel.title;
  document.getElementById('status').hidden = !channel.status;
  var state = document.getElementById('state');
  var lastPath = '';

  function show(id, text) {
    var node = document.getElementById(id);
    if (node) node.textContent = String(text);
  }
  // "RecMode" and "RecStat" end in a line break of their own.
  function plain(text) { return String(text || '').replace(/<\/br>$/, ''); }

  function later(ms) { setTimeout(poll, Math.max(10, ms | 0)); }

  function poll() {
    fetch(jsonPath, { cache: 'no-store' }).then(function (reply) {
      if (!reply.ok) throw new Error(String(reply.status));
      return reply.json();
    }).then(function (j) {
      var wait = parseInt(j.waitms, 10) || 500;
      if (j.RecMode !== undefined) show('mode', plain(j.RecMode));
      if (j.RecStat !== undefined) show('stat', plain(j.RecStat));
      show('size', j.imgcx + ' x ' + j.imgcy);
      state.textContent = '受信中';
      if (j.imgpath === lastPath) {
        later(wait);
        return;
      }
      lastPath = j.imgpath;
      // The next poll waits for the picture, so a slow link skips frames
      // instead of queueing them.
      var next = new Image();
      next.onload = function () {
        picture.src = next.src;
        picture.width = parseInt(j.imgcx, 10) || next.naturalWidth;
        later(wait);
      };
      next.onerror = function () { later(wait); };
      next.src = '/' + j.imgpath;
    }).catch(function () {
      state.textContent = '接続できません';
      later(1000);
    });
  }
  poll();
})();
