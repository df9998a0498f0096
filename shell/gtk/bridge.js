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
// a large answer, with {"answer": N}: the window has then already run
// `__vessaAnswer([N, ANSWER])` in the page, which left the answer here, read
// as a script's JSON argument (one step, where a reply string would be
// copied across and parsed besides).
//
// A call with a string argument of more than PIECE characters (a book's
// cache entry, a book's Base64) goes in pieces: its JSON text, a piece at a
// time, each in a task of its own, as [N, TEXT], then [N] for its end, which
// the host answers as the whole call. Escaping and copying the whole text in
// one task would hold the page's main thread for as long as that takes.
;(() => {
  const channel = window.webkit.messageHandlers.vessa
  const subscribers = new Map() // event name -> Set of handlers
  const answers = new Map() // number -> large answer the window has handed in

  Object.defineProperty(window, '__vessaAnswer', {
    value: ([number, answer]) => {
      answers.set(number, answer)
    },
    enumerable: false,
    writable: false,
    configurable: false,
  })

  function takeAnswer(number) {
    const answer = answers.get(number)
    answers.delete(number)
    if (answer === undefined) throw `the host's answer ${number} was lost`
    return answer
  }

  const PIECE = 1 << 18
  let lastPieced = 0

  // The pieces of JSON.stringify({ method, args }), the long strings of
  // `args` escaped a piece at a time (JSON escapes each character apart, a
  // surrogate pair's halves too when a piece divides them, so the pieces
  // join into the whole call's text).
  function* callText(method, args) {
    let text = `{"method":${JSON.stringify(method)},"args":[`
    for (let i = 0; i < args.length; i++) {
      if (i > 0) text += ','
      const arg = args[i]
      if (typeof arg !== 'string' || arg.length <= PIECE) {
        text += JSON.stringify(arg) ?? 'null'
        continue
      }
      yield text + '"'
      for (let at = 0; at < arg.length; at += PIECE) {
        yield JSON.stringify(arg.slice(at, at + PIECE)).slice(1, -1)
      }
      text = '"'
    }
    yield text + ']}'
  }

  async function sendInPieces(method, args) {
    const number = ++lastPieced
    for (const piece of callText(method, args)) {
      const answer = JSON.parse(await channel.postMessage([number, piece]))
      if ('error' in answer) return answer
    }
    return JSON.parse(await channel.postMessage([number]))
  }

  const isLong = (arg) => typeof arg === 'string' && arg.length > PIECE

  function call(method, args) {
    const sent =
      Array.isArray(args) && args.some(isLong)
        ? sendInPieces(method, args)
        : channel.postMessage(JSON.stringify({ method, args })).then((text) => JSON.parse(text))
    return sent.then((answer) => {
      if ('answer' in answer) answer = takeAnswer(answer.answer)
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
