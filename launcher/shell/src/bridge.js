// The launcher's global object in each of its pages: commands, framework operations and events
// over the web channel. Replies and event payloads arrive as JSON text and are parsed as data.
(function () {
  "use strict";
  if (window.__TERVANE__ || typeof qt === "undefined" || !qt.webChannelTransport) return;
  var pending = new Map();
  var listeners = new Map();
  var nextCall = 1;
  var nextListener = 1;
  var channelObject = null;
  var queued = [];

  function send(kind, name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      var go = function () { channelObject.call(id, kind, String(name), typeof args === "string" ? args : "{}"); };
      if (channelObject) go(); else queued.push(go);
    });
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    channelObject = channel.objects.tervane;
    channelObject.reply.connect(function (id, ok, payload) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      var value;
      try { value = JSON.parse(payload); } catch (e) { value = payload; }
      if (ok) p.resolve(value); else p.reject(value);
    });
    channelObject.event.connect(function (name, payload) {
      var value;
      try { value = JSON.parse(payload); } catch (e) { value = payload; }
      listeners.forEach(function (l) {
        if (l.event !== name) return;
        try { l.handler({ event: name, payload: value }); } catch (e) { console.error(e); }
      });
    });
    queued.splice(0).forEach(function (go) { go(); });
  });

  Object.defineProperty(window, "__TERVANE__", {
    value: Object.freeze({
      invoke: function (name, args) { return send("command", name, args); },
      op: function (key, args) { return send("op", key, args); },
      listen: function (event, handler) {
        return send("op", "event|listen", JSON.stringify({ event: String(event) })).then(function () {
          var id = nextListener++;
          listeners.set(id, { event: String(event), handler: handler });
          return id;
        });
      },
      unlisten: function (id) { listeners.delete(id); },
    }),
    writable: false,
    configurable: false,
  });
})();
