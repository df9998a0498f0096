import { createApp } from 'vue'
import App from './App.vue'
import { loadDetectorWhenIdle } from './lib/big5.js'
import './style.css'
import './styles/reader.css'

createApp(App).mount('#app')
loadDetectorWhenIdle()
