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
