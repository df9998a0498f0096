// host.js over the window transport: each wrapper hands its own name and its
// arguments, unchanged, to the window's bridge. (The window's bridge is a
// stand-in here; the real ones are exercised by the browser and window tests.)
import { afterEach, beforeEach, expect, test } from 'vitest'
import * as host from '../../src/host.js'

let calls
beforeEach(() => {
  calls = []
  globalThis.vessaHost = {
    call: (method, args) => {
      calls.push([method, args])
      return Promise.resolve(`result of ${method}`)
    },
    subscribe: (name, handler) => {
      calls.push(['subscribe', name, handler])
      return () => calls.push(['cancel', name])
    },
  }
})
afterEach(() => delete globalThis.vessaHost)

const wrappers = Object.entries(host).filter(([name]) => name !== 'onHostEvent')

test.each(wrappers)('%s passes its name and arguments through', async (name, wrapper) => {
  const args = Array.from({ length: wrapper.length }, (_, i) => ({ arg: i }))
  expect(await wrapper(...args)).toBe(`result of ${name}`)
  expect(calls).toEqual([[name, args]])
  expect(calls[0][1].every((a, i) => a === args[i])).toBe(true)
})

test('onHostEvent subscribes through the window and returns its cancel', () => {
  const handler = () => {}
  const cancel = host.onHostEvent('window:hidden', handler)
  cancel()
  expect(calls).toEqual([
    ['subscribe', 'window:hidden', handler],
    ['cancel', 'window:hidden'],
  ])
})

// Over the loopback bridge a call carrying a long text is sent as a body of
// pieces, each escaped on its own: whatever stands where a piece ends, the
// body reads as the call.
test.each([
  ['a surrogate pair', '😀'],
  ['a quote', '"'],
  ['a backslash', '\\'],
  ['a line end', '\n'],
  ['a control character', '\u0001'],
])('a long text with %s where a piece ends reaches the host whole', async (_, odd) => {
  delete globalThis.vessaHost
  const sent = []
  const realFetch = globalThis.fetch
  globalThis.fetch = async (url, init) => {
    sent.push(init.body)
    return { json: async () => ({}) }
  }
  try {
    const entry = '书'.repeat((1 << 18) - 1) + odd + '尾'.repeat(600000)
    await host.SaveBookCache('b1', entry)
    await host.SaveSettings('{}')
    expect(sent[0]).toBeInstanceOf(Blob)
    expect(JSON.parse(await sent[0].text())).toEqual({
      method: 'SaveBookCache',
      args: ['b1', entry],
    })
    expect(sent[1]).toBe('{"method":"SaveSettings","args":["{}"]}')
  } finally {
    globalThis.fetch = realFetch
  }
})
