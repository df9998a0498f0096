// The reader window's side of the host bridge, injected into the page before
// any of the page's own scripts run. It gives the page `window.vessaHost`:
//
//   vessaHost.call(method, args)     -> promise of the method's result; rejects
//                                       with the host's error message text
//   vessaHost.subscribe(name, fn)    -> cancel function; fn() runs on each
//                                       host event `name`
//   vessaHost.dispatch(name)         the host delivers its events through this
//
// Calls travel as one JSON text {"method", "args"} over the "vessa" script
// message handler; the host replies with {"result"}, {} or {"error"}, or, for
// a large answer, with {"answer": N}: the answer is then the body of
// app://app/answers/N, read and parsed as JSON in one step (a large reply
// string would cross to this process slowly and be parsed besides).
;(() => {
  const channel = window.webkit.messageHandlers.vessa
  const fetchBody = window.fetch.bind(window) // the page's own may be replaced
  const subscribers = new Map() // event name -> Set of handlers

  function fetchAnswer(number) {
    return fetchBody(`app://app/answers/${number}`).then(
      (response) => {
        if (!response.ok) throw `the host's answer was lost (${response.status})`
        return response.json()
      },
      (err) => {
        throw `the host's answer was lost: ${err?.message ?? err}`
      },
    )
  }

  function call(method, args) {
    return channel
      .postMessage(JSON.stringify({ method, args }))
      .then((text) => {
        const answer = JSON.parse(text)
        return 'answer' in answer ? fetchAnswer(answer.answer) : answer
      })
      .then((answer) => {
        if ('error' in answer) throw answer.error
        return answer.result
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

  Object.defineProperty(window, 'vessaHost', {
    value: Object.freeze({ call, subscribe, dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  })
})()
