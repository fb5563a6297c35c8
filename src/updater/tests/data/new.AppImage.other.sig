untrusted comment: signature from minisign secret key
RUQwB0RwHaaSPdSG/wabbY/0t3gZXWZy2ChsZFAIRH/EKqL+WnfSlOziZudAurER/06cUJJqHv4IaAfkeYM+s4mLvkVOAhI/wA4=
trusted comment: timestamp:1765000000	file:new.AppImage	hashed
cZvzCjMGK11mVFILD+w6gcGptyEMlHKHEj41kMhkcRFNc7NFG6KJOr4wdDM9MjztJd/98H4GfQudZ0Y1tZOaBg==
