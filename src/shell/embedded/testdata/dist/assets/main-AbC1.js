import("./lazy-a-b.js");
console.log("main");
