// The Windows window's side of the host bridge, added by the web view to
// every document of the page before the page's own scripts run. It gives the
// page `window.vessaHost`, as the Linux window's bridge does:
//
//   vessaHost.call(method, args)     -> promise of the method's result; rejects
//                                       with the host's error message text
//   vessaHost.subscribe(name, fn)    -> cancel function; fn() runs on each
//                                       host event `name`
//   vessaHost.dispatch(name)         runs the subscribers of event `name`
//
// Calls go up as web messages, the text {"id", "method", "args"}; the host
// answers with the message {"id", "answer"} (answer: {"result"}, {} or
// {"error"}) and sends its events as {"event"}.
;(() => {
  const webview = window.chrome && window.chrome.webview
  if (!webview) return
  const pending = new Map() // call number -> { resolve, reject }
  const subscribers = new Map() // event name -> Set of handlers
  let lastId = 0

  function call(method, args) {
    return new Promise((resolve, reject) => {
      const id = ++lastId
      pending.set(id, { resolve, reject })
      webview.postMessage(JSON.stringify({ id, method, args }))
    })
  }

  function subscribe(name, handler) {
    const entry = () => handler()
    if (!subscribers.has(name)) subscribers.set(name, new Set())
    subscribers.get(name).add(entry)
    return () => {
      const set = subscribers.get(name)
      if (set?.delete(entry) && set.size === 0) subscribers.delete(name)
    }
  }

  function dispatch(name) {
    for (const handler of [...(subscribers.get(name) ?? [])]) {
      try {
        handler()
      } catch (err) {
        console.error(err)
      }
    }
  }

  webview.addEventListener('message', (event) => {
    const message = event.data
    if (!message || typeof message !== 'object') return
    if (typeof message.event === 'string') {
      dispatch(message.event)
      return
    }
    const waiting = pending.get(message.id)
    if (!waiting) return
    pending.delete(message.id)
    const answer = message.answer ?? {}
    if ('error' in answer) waiting.reject(answer.error)
    else waiting.resolve(answer.result)
  })

  Object.defineProperty(window, 'vessaHost', {
    value: Object.freeze({ call, subscribe, dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  })
})()
