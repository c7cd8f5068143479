// The instructions that the built-in skills send to the agent. English in
// both interface languages: the agent reads them, not the user.

export const COMMIT_PROMPT = `Review the current git status and staged/unstaged changes, then create a git commit.

Steps:
1. Run \`git status\` to see what changed.
2. Run \`git diff\` and \`git diff --cached\` to read the changes.
3. Run \`git log --oneline -5\` to see the recent commit style.
4. Stage the appropriate files (name specific files rather than adding everything).
5. Write a clear, concise commit message: say why, use the imperative mood, keep the first line under 72 characters.
6. Create the commit.

Do NOT push to remote unless I explicitly ask.`;

export const REVIEW_PROMPT = `Review the current code changes for potential issues.

Steps:
1. Run \`git diff\` (unstaged) or \`git diff --cached\` (staged) to see the changes.
2. Analyze them for:
   - bugs or logic errors
   - security vulnerabilities (injection, XSS, etc.)
   - missing error handling
   - performance issues
   - style inconsistencies
3. Give a structured review with **Critical issues**, **Suggestions** and **Positive notes**.

Be specific — reference file names and line numbers.`;

export const TEST_PROMPT = `Find and run the project's tests.

Steps:
1. Look for the test configuration (package.json scripts, pytest.ini or pyproject.toml, Makefile, Cargo.toml, go.mod and the like).
2. Run the fitting test command.
3. If tests fail, identify the root cause and suggest fixes.
4. If all pass, report a summary.

Common test commands to check:
- npm test / npx vitest run
- pytest
- cargo test
- go test ./...
- make test`;

export const FIX_PROMPT = `Diagnose and fix the most recent error or issue.

Steps:
1. Check recent terminal output, the git diff or error logs for context.
2. Identify the root cause.
3. Implement the fix.
4. Verify it by running the relevant command again.

Focus on the simplest correct fix. Don't refactor surrounding code unless it's part of the problem.`;

export const EXECUTE_PLAN_PROMPT = `Execute an existing implementation plan step by step, verifying each step before proceeding.

Steps:
1. **Load the plan**: take it from the conversation, or ask me for it, and see which steps remain.
2. **For each remaining step**:
   - announce the step;
   - read the relevant files with Read;
   - change them with Edit (use Write only for new files);
   - run the plan's verification command with Bash;
   - on failure, diagnose, fix and verify again.
3. **Checkpoint**: after every 3 steps, pause and report the completed steps, the remaining steps and any deviations.
4. **Finish**: run the full test suite and the build.
5. **Summarize** what was done.

If a step's verification reveals that the plan needs adjustment, STOP and explain the issue to the user before continuing.`;

export const VERIFY_PROMPT = `Verify that the work is actually complete and correct before making any success claims.

Steps:
1. **Collect evidence**: run again, with Bash, not from memory:
   - the build (e.g. \`npm run build\`, \`cargo build\`, \`make\`)
   - the full test suite (e.g. \`npm test\`, \`pytest\`, \`go test ./...\`)
   - the linter (e.g. \`npx eslint .\`, \`ruff check\`)
   - the type check (e.g. \`npx tsc --noEmit\`, \`mypy\`)
2. **Review all changes** with \`git diff\`.
3. **Inspect any generated output** with Read or Bash.
4. **Edge cases**: think of at least 2 and mention the ones the tests do not cover.
5. **Report** the exact commands with their exit codes, the pass and fail counts and any warnings.

CRITICAL: Evidence before assertions. Never claim that all tests pass or that the build succeeds without showing the actual output.`;

export const WORKTREE_PROMPT = `Create an isolated git worktree for feature development.

Steps:
1. **Check the repository**: confirm it with \`git rev-parse --git-dir\`.
2. **List existing worktrees** with \`git worktree list\`.
3. **Branch name**: ask me for one or derive it from the task.
4. **Location**: a sibling folder of the repository root (from \`git rev-parse --show-toplevel\`), named after the branch.
5. **Create it**: \`git worktree add -b <branch> <path> <base>\`, the base being main or master, whichever exists.
6. **Verify** with \`ls\` and \`git worktree list\`.
7. **Report** the path and the branch.

Safety:
- Never create a worktree when one already exists for the same branch.
- Always base the new branch on the latest main or master.`;

export const FINISH_BRANCH_PROMPT = `Guide the user through completing their development branch.

Steps:
1. **Assess the state**: \`git status\`, \`git log --oneline main..HEAD\` (or master), and the test suite.
2. **Uncommitted changes**: offer to commit them first (with /commit).
3. **Present the options**:
   - A) Create a pull request with \`gh pr create\`
   - B) Merge locally into main or master
   - C) Squash and merge
   - D) Clean up only (delete the branch and/or worktree of abandoned work)
4. **Carry out** the chosen option.
5. **Clean up**: offer to remove the worktree and to delete a merged branch.
6. **Report** what was done (pull-request address, merge commit and so on).`;

export const REQUEST_REVIEW_PROMPT = `Prepare a self-review of the current changes, analyzing them against the original requirements.

Steps:
1. **Gather context**: \`git diff main..HEAD\` (or the base branch), \`git log --oneline main..HEAD\`, and the requirements as first stated.
2. **Requirements**: for each one, which changed files or commits address it, and whether it is fully, partly or not implemented.
3. **Quality check** of the diff: correctness, completeness, style, performance, security.
4. **Test coverage** of new or changed code.
5. **Summary**:
   - requirements met
   - requirements not met
   - issues found, with severity, file and line
   - recommendation: ready to merge, needs fixes, or needs discussion`;

export const RECEIVE_REVIEW_PROMPT = `Process code review feedback carefully and methodically. Do NOT blindly agree or implement everything.

Steps:
1. **Read each comment** and note its place, its concern and its kind (required change, suggestion, question).
2. **Verify each one against the code** with Read:
   - valid: plan a fix;
   - not valid: prepare a respectful explanation;
   - ambiguous: ask a clarifying question.
3. **Sort the answers** into will fix, will discuss and already addressed.
4. **Implement the fixes** with Edit and run the relevant tests.
5. **Report** by category, with evidence from the code.

CRITICAL: Technical rigor over social compliance. Do not agree with incorrect feedback just to be agreeable. Back up positions with evidence from the code.`;
