namespace corvane::routeros {}
