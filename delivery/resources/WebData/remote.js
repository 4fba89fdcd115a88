// The remote page: starts the remote control, draws the difference
// pictures of "/remotecap.bin" on the canvas and sends the mouse, wheel,
// keys and text through "/remote", and plays the sound of "/remote.wav"
// when a sound option is chosen. Texts reach the page only through
// textContent.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const ctx = canvas.getContext('2d');
  // The control's id as the server wrote it: 64 bits, which a JavaScript
  // number would round.
  let userId = '0';
  let running = false;
  let frameW = 0;
  let frameH = 0;
  let full = true;
  window.remoteState = { pictures: 0, userId: '0', soundBlocks: 0, soundSamples: 0 };

  function say(text) { $('state').textContent = text; }

  async function command(d) {
    const reply = await fetch('/remote?U=' + userId + '&D=' + d, { cache: 'no-store' });
    if (!reply.ok) return null;
    return reply.json();
  }

  function applyInfo(info) {
    if (!info) return;
    const enabled = Number(info.remoteenable) === 1;
    $('start').disabled = !enabled;
    if (!enabled) say('リモート操作は許可されていません');
  }

  function u16(view, at) { return view.getUint16(at, true); }

  async function drawReply(buffer) {
    const view = new DataView(buffer);
    if (buffer.byteLength < 14) return;
    const mode = u16(view, 0);
    const w = u16(view, 2);
    const h = u16(view, 4);
    if (w !== frameW || h !== frameH) {
      frameW = w;
      frameH = h;
      canvas.width = w;
      canvas.height = h;
      $('size').textContent = w + ' x ' + h;
    }
    const header = mode === 1 ? 14 : 78;
    if (buffer.byteLength <= header) return;
    const picture = await createImageBitmap(new Blob([buffer.slice(header)], { type: 'image/jpeg' }));
    if (mode === 1) {
      ctx.drawImage(picture, u16(view, 6), u16(view, 10));
    } else {
      const cw = u16(view, 6);
      const ch = u16(view, 8);
      const columns = u16(view, 10);
      let k = 0;
      for (let cell = 0; cell < 64; cell++) {
        if (view.getUint8(14 + cell) !== 1) continue;
        const sx = (k % columns) * cw;
        const sy = Math.floor(k / columns) * ch;
        const dx = (cell % 8) * cw;
        const dy = Math.floor(cell / 8) * ch;
        ctx.drawImage(picture, sx, sy, cw, ch, dx, dy, cw, ch);
        k++;
      }
    }
    picture.close();
    window.remoteState.pictures++;
  }

  async function pictureLoop(id) {
    while (running && id === userId) {
      try {
        const reply = await fetch('/remotecap.bin?U=' + id + '&D=' + (full ? 1 : 0), { cache: 'no-store' });
        if (reply.status === 409) {
          running = false;
          say('終了しました');
          break;
        }
        if (reply.ok) {
          full = false;
          await drawReply(await reply.arrayBuffer());
        } else {
          await new Promise((r) => setTimeout(r, 50));
        }
      } catch (e) {
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  }

  // The sound: each reply of "/remote.wav" holds the newest block after the
  // one named by D (two bytes when none came within the server's wait), as
  // the listener page plays it.
  const RATES = [48000, 44100, 32000, 22050, 11025, 8000];
  let player = null;
  let soundId = 0;
  function playBlock(bytes) {
    const flags = bytes[1];
    if (flags & 0x20) return;  // silent: no samples sent
    const channels = (flags & 0x40) ? 1 : 2;
    const data = bytes.subarray(6);
    const samples = (flags & 0x80) ? ZeAdpcm.decode(data, channels)
      : new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + (data.length & ~1)));
    if (!samples) return;
    window.remoteState.soundSamples += samples.length;
    if (player) player(samples, channels, RATES[flags & 15] || 44100);
  }
  async function soundLoop(id) {
    let last = 0;
    while (running && id === userId && soundId === id) {
      try {
        const reply = await fetch('/remote.wav?D=' + last + '&U=' + id, { cache: 'no-store' });
        if (!reply.ok) {
          await new Promise((r) => setTimeout(r, 500));
          continue;
        }
        const bytes = new Uint8Array(await reply.arrayBuffer());
        if (bytes.length >= 6) {
          last = bytes[0];
          window.remoteState.soundBlocks++;
          playBlock(bytes);
        } else if (last === 0) {
          await new Promise((r) => setTimeout(r, 500));
        }
      } catch (e) {
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
  }
  function startSound(id) {
    if (Number($('sound').value) === 2) return;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (Context && !player && window.ZemBlockPlayer) {
      const context = new Context();
      if (context.resume) context.resume();
      player = ZemBlockPlayer.create(context);
    }
    soundId = id;
    soundLoop(id);
  }

  async function start() {
    const option = (Number($('rate').value) << 12) | (($('pixel').checked ? 1 : 0) << 8) |
      (Number($('sound').value) << 4) | 1;
    const info = await command('start:' + option);
    applyInfo(info);
    if (!info || !/^[1-9][0-9]*$/.test(String(info.userid))) {
      say('開始できませんでした');
      return;
    }
    userId = String(info.userid);
    window.remoteState.userId = userId;
    running = true;
    full = true;
    $('end').disabled = false;
    $('send').disabled = false;
    say('操作中');
    canvas.focus();
    if ($('bykey').checked) await command('keydown:ExBindKey');
    pictureLoop(userId);
    startSound(userId);
  }

  async function end() {
    running = false;
    await command('end');
    userId = '0';
    $('end').disabled = true;
    $('send').disabled = true;
    say('終了しました');
  }

  // Canvas points to frame pixels.
  function position(e) {
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
    const y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
    return Math.max(0, x) + ',' + Math.max(0, y);
  }

  let lastMove = 0;
  canvas.addEventListener('mousemove', (e) => {
    if (!running) return;
    const now = performance.now();
    if (now - lastMove < 30) return;
    lastMove = now;
    command('mousemove:' + position(e));
  });
  canvas.addEventListener('mousedown', (e) => {
    if (!running || e.button > 2) return;
    e.preventDefault();
    canvas.focus();
    command('mousedown:' + e.button + ',' + position(e));
  });
  canvas.addEventListener('mouseup', (e) => {
    if (!running || e.button > 2) return;
    e.preventDefault();
    command('mouseup:' + e.button + ',' + position(e));
  });
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('wheel', (e) => {
    if (!running) return;
    e.preventDefault();
    const scale = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? 400 : 1;
    if (e.deltaY) command('wheel:' + Math.round(e.deltaY * scale));
    if (e.deltaX) command('hwheel:' + Math.round(e.deltaX * scale));
  }, { passive: false });

  // The key names the server knows: the browser's names, a blank as "%20",
  // every other character %-encoded. By key position (the ex-bind key held
  // at the server) a letter or digit key sends its unshifted name whatever
  // the browser's layout makes of it; the shift key's own events add shift.
  const named = { ' ': '%20' };
  function keyName(e) {
    if ($('bykey').checked) {
      const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code || '');
      if (m) return m[1] ? m[1].toLowerCase() : m[2];
    }
    if (named[e.key]) return named[e.key];
    if (e.key.length > 1) return e.key;
    return encodeURIComponent(e.key);
  }
  canvas.addEventListener('keydown', (e) => {
    if (!running || e.isComposing) return;
    e.preventDefault();
    command('keydown:' + keyName(e));
  });
  canvas.addEventListener('keyup', (e) => {
    if (!running || e.isComposing) return;
    e.preventDefault();
    command('keyup:' + keyName(e));
  });

  $('bykey').addEventListener('change', () => {
    if (running) command(($('bykey').checked ? 'keydown:' : 'keyup:') + 'ExBindKey');
  });
  $('send').addEventListener('click', () => {
    const text = $('text').value;
    if (running && text) command('text:' + encodeURIComponent(text));
    $('text').value = '';
  });
  $('start').addEventListener('click', start);
  $('end').addEventListener('click', end);
  command('getinfo').then(applyInfo).then(() => { if ($('start').disabled === false) say('待機中'); });
})();
