// The page's React: the small compatible runtime, with DOM events named as
// React names them. Two differences are taken out here:
// - an event prop on an element listens to its lowercased DOM event, not
//   only where the element has an "on..." property for it;
// - onChange on a text field also takes a "change" whose value no input
//   event has reported (a value set and announced by script), not only "input".
// After the runtime's own hook is set, so this one runs first and hands it
// the props as named here.
import 'preact/compat';
import { options } from 'preact';

type Handler = (e: Event) => void;
const reported = new WeakMap<EventTarget, string>();
const plainChange = /fil|che|rad/;
const eventProp = /^on[A-Z]/;

function textChange(onChange: Handler): Record<string, Handler> {
  return {
    oninput: (e) => {
      reported.set(e.currentTarget!, (e.currentTarget as HTMLInputElement).value);
      onChange(e);
    },
    onchangeCapture: (e) => {
      const el = e.currentTarget as HTMLInputElement;
      if (reported.get(el) === el.value) return;
      reported.set(el, el.value);
      onChange(e);
    },
  };
}

const previous = options.vnode;
options.vnode = (vnode) => {
  const type = vnode.type;
  if (typeof type === 'string' && !type.includes('-')) {
    const props = vnode.props as Record<string, unknown>;
    for (const name in props) {
      if (!eventProp.test(name)) continue;
      const value = props[name];
      delete props[name];
      const capture = name.endsWith('Capture') && !name.endsWith('PointerCapture');
      const lower = (capture ? name.slice(0, -7) : name).toLowerCase();
      if (lower === 'onchange' && !capture && (type === 'input' || type === 'textarea') && !plainChange.test(String(props.type ?? '')) && typeof value === 'function')
        Object.assign(props, textChange(value as Handler));
      else props[capture ? `${lower}Capture` : lower] = value;
    }
  }
  previous?.(vnode);
};
