import { createApp } from 'vue'
import App from './App.vue'
import { loadDetectorWhenIdle } from './lib/big5.js'
import './style.css'

createApp(App).mount('#app')
loadDetectorWhenIdle()
