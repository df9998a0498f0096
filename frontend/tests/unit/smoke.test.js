import { describe, it, expect } from 'vitest'
import { createSSRApp } from 'vue'
import { renderToString } from 'vue/server-renderer'
import App from '../../src/App.vue'

describe('page', () => {
  it('renders the root component', async () => {
    const html = await renderToString(createSSRApp(App))
    expect(html).toContain('Vessa')
  })
})
